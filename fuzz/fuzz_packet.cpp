// Decodes arbitrary bytes as one ALAC packet under an arbitrary configuration.
//
// Input: 24 bytes of configuration record (the bare magic cookie), then the
// packet. framesPerPacket is folded below kMaxFrames so that one input cannot
// ask for gigabytes of work buffers. The packet is copied into a buffer that
// has exactly kPacketSpareBytes bytes after it, and each output buffer has
// exactly frameCount x channelCount entries, so AddressSanitizer reports any
// access beyond what the decoder is allowed to touch.
//
// The packet is decoded twice, to 16-bit and to float output; both runs must
// agree on the status and the sample count and, where a float holds the value
// exactly (sampleBits 16 to 24), on every sample. Every packet the decoder
// accepts is decoded again by the tests' plain reference decoder
// (tests/support/reference_decoder.h), which must accept it too and give the
// same samples bit for bit, in both formats: the optimised paths are checked
// against the rules on any input.
#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/packet_decoder.h"
#include "support/reference_decoder.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kMaxFrames = 16384; // samples per channel, keeps one run cheap

struct Decoded {
    int status;
    uint32_t framesDecoded;
};

Decoded DecodeInto(AlacDecoder *decoder, const uint8_t *packet, uint32_t length, void *output,
                   int floatOutput) {
    BitReader reader;
    BitReaderInit(&reader, packet, length);
    Decoded result;
    result.framesDecoded = 0xdeadbeef;
    result.status =
        DecodeAlacPacket(decoder, packet, length, output, decoder->config.framesPerPacket,
                         decoder->config.channelCount, &result.framesDecoded, floatOutput);
    return result;
}

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "fuzz_packet: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 24 || size - 24 > 0x7fffffffu) return 0;
    uint8_t cookie[24];
    memcpy(cookie, data, sizeof cookie);
    uint32_t frames = (uint32_t)cookie[0] << 24 | (uint32_t)cookie[1] << 16 |
                      (uint32_t)cookie[2] << 8 | cookie[3];
    if (frames > kMaxFrames) frames %= kMaxFrames;
    cookie[0] = (uint8_t)(frames >> 24);
    cookie[1] = (uint8_t)(frames >> 16);
    cookie[2] = (uint8_t)(frames >> 8);
    cookie[3] = (uint8_t)frames;

    AlacDecoder decoder;
    AlacDecoderReset(&decoder);
    if (AlacDecoderConfigure(&decoder, cookie, sizeof cookie) != AlacStatusOk) {
        AlacDecoderRelease(&decoder);
        return 0;
    }
    const AlacConfig &config = decoder.config;
    if (config.framesPerPacket != frames) Fail("framesPerPacket not taken from the cookie");

    const uint32_t length = (uint32_t)(size - 24);
    uint8_t *packet = (uint8_t *)malloc((size_t)length + kPacketSpareBytes);
    memcpy(packet, data + 24, length);
    // The spare bytes' values must not matter; all ones is the worst case for
    // the entropy decoder (an escape everywhere).
    memset(packet + length, 0xff, kPacketSpareBytes);

    const size_t samples = (size_t)config.framesPerPacket * config.channelCount;
    int16_t *pcm16 = (int16_t *)malloc(samples * sizeof(int16_t));
    float *pcmFloat = (float *)malloc(samples * sizeof(float));
    // An end element leaves the channels it does not reach unwritten: start
    // both outputs from the same (zero) contents so that they compare.
    memset(pcm16, 0, samples * sizeof(int16_t));
    memset(pcmFloat, 0, samples * sizeof(float));

    const Decoded a = DecodeInto(&decoder, packet, length, pcm16, 0);
    const Decoded b = DecodeInto(&decoder, packet, length, pcmFloat, 1);
    if (a.status != b.status) Fail("16-bit and float decoding disagree on the status");
    if (a.status != AlacStatusOk && a.status != AlacStatusInvalid) Fail("unexpected status");
    if (a.status == AlacStatusOk) {
        if (a.framesDecoded != b.framesDecoded) Fail("16-bit and float disagree on the count");
        if (a.framesDecoded > config.framesPerPacket) Fail("more frames than frameCount");
        const uint32_t bits = config.sampleBits;
        if (bits >= 16 && bits <= 24) {
            const float scale = (float)(1u << (bits - 1));
            for (size_t i = 0; i < (size_t)a.framesDecoded * config.channelCount; i++) {
                const float z = pcmFloat[i] * scale;
                if (!(fabsf(z) < 16777216.0f)) continue; // not exact in a float
                const int32_t value = (int32_t)z;
                if ((float)value != z) Fail("float output is not an integer at this depth");
                // Right shift of a negative value is arithmetic with clang and gcc.
                const int16_t expected = (int16_t)(value >> (bits - 16));
                if (pcm16[i] != expected) Fail("16-bit and float samples disagree");
            }
        }
    }

    // Every slower set of vector units the decoder can be held to gives the
    // same status, count and samples as the one it picked.
    const AlacVectorUnits picked = decoder.vectorUnits;
    for (int units = VectorUnitsNone; units < (int)picked; units++) {
        AlacDecoderUseVectorUnits(&decoder, (AlacVectorUnits)units);
        int16_t *other16 = (int16_t *)calloc(samples ? samples : 1, sizeof(int16_t));
        float *otherFloat = (float *)calloc(samples ? samples : 1, sizeof(float));
        const Decoded c = DecodeInto(&decoder, packet, length, other16, 0);
        const Decoded d = DecodeInto(&decoder, packet, length, otherFloat, 1);
        if (c.status != a.status || d.status != a.status)
            Fail("another set of vector units gives another status");
        if (a.status == AlacStatusOk &&
            (c.framesDecoded != a.framesDecoded || d.framesDecoded != a.framesDecoded ||
             memcmp(other16, pcm16, samples * sizeof(int16_t)) != 0 ||
             memcmp(otherFloat, pcmFloat, samples * sizeof(float)) != 0))
            Fail("another set of vector units gives other samples");
        free(otherFloat);
        free(other16);
    }
    AlacDecoderUseVectorUnits(&decoder, picked);

    if (a.status == AlacStatusOk) {
        ReferenceConfig reference;
        reference.framesPerPacket = config.framesPerPacket;
        reference.sampleBits = config.sampleBits;
        reference.riceMultiplier = config.riceMultiplier;
        reference.riceInitialHistory = config.riceInitialHistory;
        reference.riceKLimit = config.riceKLimit;
        reference.channelCount = config.channelCount;
        for (int floatOutput = 0; floatOutput < 2; floatOutput++) {
            const size_t bytes = samples * (floatOutput ? sizeof(float) : sizeof(int16_t));
            uint8_t *expected = (uint8_t *)calloc(bytes ? bytes : 1, 1);
            uint32_t count = 0xdeadbeef;
            const int status =
                ReferenceDecodePacket(reference, packet, length, length + kPacketSpareBytes,
                                      expected, config.framesPerPacket, &count, floatOutput);
            if (status != AlacStatusOk) Fail("the reference decoder refuses an accepted packet");
            if (count != a.framesDecoded) Fail("the reference decoder gives another frame count");
            const void *actual = floatOutput ? (const void *)pcmFloat : (const void *)pcm16;
            if (memcmp(expected, actual, bytes) != 0)
                Fail(floatOutput ? "float samples differ from the reference decoder's"
                                 : "16-bit samples differ from the reference decoder's");
            free(expected);
        }
    }

    free(pcmFloat);
    free(pcm16);
    free(packet);
    AlacDecoderRelease(&decoder);
    return 0;
}
