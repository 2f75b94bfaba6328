/* Music-like test signal for the speed comparisons: a melody, a chord pad, a
 * low line and drums over a low noise floor, written as raw little-endian
 * interleaved PCM on stdout. Deterministic for a given seed, so cached files
 * can be made again bit for bit.
 *
 *   synth_music RATE CHANNELS BITS SECONDS [SEED]
 *
 * CHANNELS 1 to 8 (6: L R C LFE Ls Rs; other counts get their own blends of
 * the voices); BITS 16 or 24 (24: three bytes per sample). The level stays below full scale; the
 * noise floor keeps the low bits busy the way a recording does, so the residuals are not trivially
 * small. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TWO_PI 6.283185307179586

static uint32_t gRandom = 1;

static uint32_t NextRandom(void) {
    /* xorshift32: cheap and good enough for notes and noise. */
    gRandom ^= gRandom << 13;
    gRandom ^= gRandom >> 17;
    gRandom ^= gRandom << 5;
    return gRandom;
}

static double Noise(void) {
    return (double)NextRandom() / 2147483648.0 - 1.0;
}

/* One voice: a few harmonics of a note under an exponential decay. */
typedef struct {
    double phase;     /* radians of the fundamental */
    double step;      /* radians per sample */
    double amplitude; /* current envelope value */
    double decay;     /* envelope factor per sample */
    double attack;    /* 0..1, rises to 1 at the note's start */
    int harmonics;    /* partials summed, fundamental included */
} Voice;

static void StartNote(Voice *voice, double hz, double rate, double level, double seconds,
                      int harmonics) {
    voice->step = TWO_PI * hz / rate;
    voice->amplitude = level;
    voice->decay = exp(-1.0 / (seconds * rate));
    voice->attack = 0.0;
    voice->harmonics = harmonics;
}

static double VoiceSample(Voice *voice, double rate) {
    double sum = 0.0;
    for (int h = 1; h <= voice->harmonics; h++)
        sum += sin(voice->phase * h) / (h * h * 0.5 + 0.5);
    voice->phase += voice->step;
    if (voice->phase > TWO_PI * 64) voice->phase -= TWO_PI * 64;
    if (voice->attack < 1.0) voice->attack += 1.0 / (0.004 * rate);
    double env = voice->amplitude * (voice->attack < 1.0 ? voice->attack : 1.0);
    voice->amplitude *= voice->decay;
    return sum * env;
}

static double NoteHz(int semitone) {
    return 110.0 * pow(2.0, semitone / 12.0);
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: synth_music RATE CHANNELS BITS SECONDS [SEED]\n");
        return 2;
    }
    const double rate = atof(argv[1]);
    const int channels = atoi(argv[2]);
    const int bits = atoi(argv[3]);
    const double seconds = atof(argv[4]);
    gRandom = argc > 5 ? (uint32_t)strtoul(argv[5], 0, 0) | 1u : 0x2545f491u;
    if (channels < 1 || channels > 8 || (bits != 16 && bits != 24)) {
        fprintf(stderr, "synth_music: channels 1 to 8; bits 16 or 24\n");
        return 2;
    }
    static const int kScale[] = {0, 3, 5, 7, 10, 12, 15, 17, 19, 22, 24};
    const int scaleSize = (int)(sizeof kScale / sizeof kScale[0]);
    const uint64_t frames = (uint64_t)(seconds * rate);
    const uint64_t stepFrames = (uint64_t)(rate * 0.25); /* sixteenth notes at 60 bpm */
    const double fullScale = bits == 16 ? 32767.0 : 8388607.0;
    const double floorLevel = bits == 16 ? 6.0 / 32768.0 : 300.0 / 8388608.0;

    Voice melody = {0}, pad[3] = {{0}}, low = {0}, kick = {0};
    double snare = 0.0, hat = 0.0, lastHatNoise = 0.0;
    int melodyNote = 5, root = 0;
    int out[8];
    unsigned char bytes[8 * 3];
    double late[6] = {0}; /* one-pole smoothing of the surround feeds */

    for (uint64_t n = 0; n < frames; n++) {
        if (n % stepFrames == 0) {
            const uint64_t step = n / stepFrames;
            if (step % 16 == 0) { /* a new chord every four beats */
                static const int kRoots[] = {0, 5, 7, 3, 10, 8};
                root = kRoots[NextRandom() % 6];
                for (int v = 0; v < 3; v++)
                    StartNote(&pad[v],
                              NoteHz(12 + root +
                                     (v == 0   ? 0
                                      : v == 1 ? 3
                                               : 7)),
                              rate, 0.09, 3.0, 5);
            }
            if (step % 4 == 0) {
                StartNote(&low, NoteHz(root - 12 + (step % 8 == 4 ? 7 : 0)), rate, 0.22, 0.6, 3);
                StartNote(&kick, 55.0, rate, 0.35, 0.12, 1);
                kick.step = TWO_PI * 140.0 / rate;
            }
            if (step % 8 == 4) snare = 0.18;
            if (step % 2 == 0) hat = 0.05;
            if (NextRandom() % 10 < 7) {
                int move = (int)(NextRandom() % 5) - 2;
                melodyNote += move;
                if (melodyNote < 0) melodyNote = 1;
                if (melodyNote >= scaleSize) melodyNote = scaleSize - 2;
                StartNote(&melody, NoteHz(24 + root + kScale[melodyNote]), rate, 0.16, 0.35, 6);
            }
        }
        /* The kick drum falls in pitch as it sounds. */
        kick.step = kick.step * 0.99995 + (TWO_PI * 50.0 / rate) * 0.00005;
        const double m = VoiceSample(&melody, rate);
        const double p0 = VoiceSample(&pad[0], rate), p1 = VoiceSample(&pad[1], rate),
                     p2 = VoiceSample(&pad[2], rate);
        const double b = VoiceSample(&low, rate);
        const double k = VoiceSample(&kick, rate);
        const double sn = snare * Noise();
        snare *= 0.9994;
        const double hn = Noise();
        const double hh = hat * (hn - lastHatNoise) * 0.5;
        lastHatNoise = hn;
        hat *= 0.996;

        double mix[8];
        if (channels == 1) {
            mix[0] = m + p0 + p1 + p2 + b + k + sn + hh;
        } else if (channels == 2) {
            mix[0] = 0.8 * m + p0 + 0.6 * p1 + 0.4 * p2 + b + k + 0.9 * sn + 0.4 * hh;
            mix[1] = 0.5 * m + 0.4 * p0 + 0.6 * p1 + p2 + b + k + 0.7 * sn + hh;
        } else if (channels != 6) {
            const double voices[7] = {m, p0, p1, p2, b + k, sn, hh};
            for (int c = 0; c < channels; c++) {
                mix[c] = 0.0;
                for (int v = 0; v < 7; v++)
                    mix[c] += voices[v] * (((c + 1) * (v + 3)) % 7) / 6.0;
            }
        } else {
            mix[0] = p0 + 0.5 * p1 + 0.7 * sn + 0.3 * hh;
            mix[1] = 0.5 * p1 + p2 + 0.6 * sn + hh;
            mix[2] = m + 0.3 * b;
            mix[3] = b + k;
            late[4] = late[4] * 0.97 + 0.03 * (p0 + p1 + m);
            late[5] = late[5] * 0.97 + 0.03 * (p1 + p2 + sn);
            mix[4] = 4.0 * late[4];
            mix[5] = 4.0 * late[5];
        }
        for (int c = 0; c < channels; c++) {
            double x = tanh(mix[c]) * 0.9 + floorLevel * Noise();
            long v = lrint(x * fullScale);
            if (v > (long)fullScale) v = (long)fullScale;
            if (v < -(long)fullScale - 1) v = -(long)fullScale - 1;
            out[c] = (int)v;
        }
        unsigned char *q = bytes;
        for (int c = 0; c < channels; c++) {
            const uint32_t u = (uint32_t)out[c];
            *q++ = (unsigned char)u;
            *q++ = (unsigned char)(u >> 8);
            if (bits == 24) *q++ = (unsigned char)(u >> 16);
        }
        if (fwrite(bytes, 1, (size_t)(q - bytes), stdout) != (size_t)(q - bytes)) return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
