// Decoding throughput of DecodeAlacPacket, in samples (one value of one
// channel) per second, over real packets: at start-up a music-like signal is
// synthesized, encoded by ffmpeg's ALAC encoder into a temporary directory and
// walked with the box walker; the benchmarks then decode every packet of the
// file in turn into 16-bit or float output.
//
//   decoder_bench [--benchmark_filter=...]    (needs ffmpeg on the PATH)
//   ZELK_BENCH_KEEP=1 decoder_bench ...       keeps the encoded files and names them
#include "container/box_walker.h"
#include "container/track_tables.h"
#include "decoder/alac_decoder.h"
#include "decoder/packet_decoder.h"
#include "hostapi/host_api.h"
#include "support/track_lookups.h"
#include "whole_file.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Track {
    std::string name;
    AlacDecoder decoder;
    bool ok = false;
    std::vector<std::vector<uint8_t>> packets; // each with kPacketSpareBytes zeros behind
    std::vector<uint32_t> sizes;
    uint64_t frames = 0;
};

// A music-like signal: a few voices of decaying harmonic notes that change
// every quarter second, with vibrato, a slow pan and a low noise floor, so
// that the encoder sees what it sees in recordings (predictors of order 4 to
// 8, residuals of a few bits, zero runs rare).
std::vector<int32_t> Synthesize(uint32_t rate, uint32_t channels, uint32_t bits, double seconds) {
    const uint32_t frames = (uint32_t)(rate * seconds);
    const double full = (double)((1u << (bits - 1)) - 1);
    static const double notes[] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
    std::vector<int32_t> pcm((size_t)frames * channels);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < frames; i++) {
        double t = (double)i / rate;
        uint32_t step = (uint32_t)(t * 4);
        double sinceNote = t - step / 4.0;
        double voices[3];
        for (int v = 0; v < 3; v++) {
            double f = notes[(step * (v + 3) + v * 5) % 8] * (v + 1) * 0.5;
            f *= 1.0 + 0.003 * sin(2 * M_PI * 5.5 * t);
            double env = exp(-sinceNote * (3.0 + v));
            double x = 0;
            for (int h = 1; h <= 5; h++)
                x += sin(2 * M_PI * f * h * t + v) / (h * h);
            voices[v] = x * env;
        }
        for (uint32_t c = 0; c < channels; c++) {
            double pan = 0.5 + 0.4 * sin(2 * M_PI * 0.1 * t + c);
            double x = 0.25 * (voices[0] * pan + voices[1] * (1 - pan)) + 0.15 * voices[2];
            noise = noise * 1664525u + 1013904223u;
            x += ((double)(noise >> 8) / 16777216.0 - 0.5) * 0.0006;
            pcm[(size_t)i * channels + c] = (int32_t)lrint(x * full);
        }
    }
    return pcm;
}

bool Run(const std::string &command) {
    return system(command.c_str()) == 0;
}

// Encodes the signal with ffmpeg and reads the track's packets back.
void MakeTrack(Track *track, uint32_t rate, uint32_t channels, uint32_t bits, double seconds) {
    AlacDecoderReset(&track->decoder);
    char dir[] = "/tmp/zelk_decoder_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    const std::string raw = std::string(dir) + "/source.raw";
    const std::string m4a = std::string(dir) + "/track.m4a";
    std::vector<int32_t> pcm = Synthesize(rate, channels, bits, seconds);
    for (int32_t &s : pcm)
        s = (int32_t)((uint32_t)s << (32 - bits)); // s32le for ffmpeg
    FILE *f = fopen(raw.c_str(), "wb");
    if (f != nullptr) {
        fwrite(pcm.data(), sizeof(int32_t), pcm.size(), f);
        fclose(f);
    }
    static const char *layouts[] = {"",    "mono", "stereo",    "3.0",      "4.0",
                                    "5.0", "5.1",  "6.1(back)", "7.1(wide)"};
    char command[1024];
    snprintf(command, sizeof command,
             "ffmpeg -nostdin -loglevel error -y -f s32le -ar %u -ch_layout '%s' -i %s "
             "-c:a alac -sample_fmt %s %s",
             rate, layouts[channels], raw.c_str(), bits == 16 ? "s16p" : "s32p", m4a.c_str());
    bool encoded = Run(command);
    std::vector<uint8_t> file = encoded ? ReadWholeFile(m4a.c_str()) : std::vector<uint8_t>();
    unlink(raw.c_str());
    if (getenv("ZELK_BENCH_KEEP") != nullptr) {
        // For timing other decoders on the same file.
        fprintf(stderr, "kept %s\n", m4a.c_str());
    } else {
        unlink(m4a.c_str());
        rmdir(dir);
    }
    if (file.empty() || gHost == nullptr || gHostUnusable) return;

    HostFile handle = FileOpen(1, file.data(), 0, file.size(), 0);
    if (handle == nullptr) return;
    TrackTables tables;
    memset(&tables, 0, sizeof tables);
    if (WalkMp4Boxes(handle, &tables, false) == WalkTrackFound &&
        AlacDecoderConfigure(&track->decoder, tables.cookie, tables.cookieLength) == 0) {
        track->ok = true;
        for (uint32_t i = 0; i < tables.packetCount; i++) {
            uint32_t duration = 0, size = 0;
            uint64_t offset = GetPacketOffset(&tables, i);
            if (!GetPacketInfo(&tables, i, &duration, &size) || offset + size > file.size()) {
                track->ok = false;
                break;
            }
            std::vector<uint8_t> packet(file.begin() + offset, file.begin() + offset + size);
            packet.resize(size + kPacketSpareBytes, 0);
            track->packets.push_back(std::move(packet));
            track->sizes.push_back(size);
            track->frames += duration;
        }
    }
    ReleaseTrackTables(&tables);
    FileClose(handle);
}

Track *StereoTrack() {
    static Track track;
    static bool made = false;
    if (!made) {
        made = true;
        track.name = "stereo 16-bit 44.1 kHz";
        MakeTrack(&track, 44100, 2, 16, 30.0);
    }
    return &track;
}

Track *SurroundTrack() {
    static Track track;
    static bool made = false;
    if (!made) {
        made = true;
        track.name = "5.1 24-bit 48 kHz";
        MakeTrack(&track, 48000, 6, 24, 15.0);
    }
    return &track;
}

void DecodeTrack(benchmark::State &state, Track *track, bool floatOutput) {
    if (!track->ok) {
        state.SkipWithError("could not make the packets (is ffmpeg on the PATH?)");
        return;
    }
    AlacDecoder *decoder = &track->decoder;
    const uint32_t channels = decoder->config.channelCount;
    const uint32_t frameCount = decoder->config.framesPerPacket;
    std::vector<float> output((size_t)frameCount * channels);
    uint64_t samples = 0;
    for (auto _ : state) {
        for (size_t p = 0; p < track->packets.size(); p++) {
            BitReader reader;
            BitReaderInit(&reader, track->packets[p].data(), track->sizes[p]);
            uint32_t count = 0;
            int status = DecodeAlacPacket(decoder, track->packets[p].data(), track->sizes[p],
                                          output.data(), frameCount, channels, &count, floatOutput);
            if (status != 0) {
                state.SkipWithError("a packet failed to decode");
                return;
            }
            samples += (uint64_t)count * channels;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)samples);
    state.SetLabel(track->name + (floatOutput ? ", float output" : ", 16-bit output"));
}

void BM_Stereo16(benchmark::State &state) {
    DecodeTrack(state, StereoTrack(), state.range(0));
}
void BM_Surround24(benchmark::State &state) {
    DecodeTrack(state, SurroundTrack(), state.range(0));
}

BENCHMARK(BM_Stereo16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Surround24)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
