// A plain, unoptimised ALAC packet decoder that follows the format rule by
// rule: bits are read one at a time, the residual code, the predictor and the
// output are computed straight from their definitions in 64-bit arithmetic
// and wrapped to 32 bits where the format wraps. fuzz_packet compares the
// plug-in's decoder with it on every packet the plug-in accepts.
#pragma once

#include <stdint.h>

struct ReferenceConfig {
    uint32_t samplesPerFrame; // samples per channel in a full packet
    uint32_t sampleBits;      // bits per sample, 1..32
    uint32_t riceMultiplier;  // base of the history multiplier
    uint32_t riceInitialHistory;
    uint32_t riceKLimit;
    uint32_t channelCount; // 1..8
};

// Decodes one packet. data holds length bytes of packet and readable bytes
// after them up to readable (the spare bytes); bits beyond readable read as 0.
// output: frameCount x channelCount samples, int16_t or float. Returns 0 or
// -50, and the samples per channel decoded in *sampleCount.
int ReferenceDecodePacket(const ReferenceConfig &config, const uint8_t *data, uint32_t length,
                          uint32_t readable, void *output, uint32_t frameCount,
                          uint32_t *sampleCount, bool floatOutput);
