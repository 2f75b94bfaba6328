// A plain, unoptimised ALAC decoder that follows the format rule by rule:
// bits are read one at a time, the residual code, the predictor and the
// output are computed straight from their definitions in 64-bit arithmetic
// and wrapped to 32 bits where the format wraps. Its parts can be called
// alone: the residual code, the prediction, and the whole packet. The unit
// tests compare the decoder's routines with the parts; the hostile-packet
// tests and fuzz_packet compare every packet the plug-in accepts with the
// whole.
#pragma once

#include <stdint.h>

struct ReferenceConfig {
    uint32_t framesPerPacket; // samples per channel in a full packet
    uint32_t sampleBits;      // bits per sample, 1..32
    uint32_t riceMultiplier;  // base of the history multiplier
    uint32_t riceInitialHistory;
    uint32_t riceKLimit;
    uint32_t channelCount; // 1..8
};

struct ReferenceRiceParams {
    uint32_t initialHistory;    // history before the first residual
    uint32_t historyMultiplier; // (history factor x multiplier) / 4, as a channel uses it
    uint32_t kLimit;            // largest k of a code word
};

// Decodes count residuals of escapeBits-bit escapes from *bitPosition bits into
// data, which holds length bytes of packet and readable bytes in all (bits
// beyond read as 0). Returns 0 or -50, and moves *bitPosition past the last
// code word read, also on failure. out: count entries, 0 where none was decoded.
int ReferenceRiceResiduals(const uint8_t *data, uint64_t length, uint64_t readable,
                           uint64_t *bitPosition, const ReferenceRiceParams &params,
                           uint32_t escapeBits, uint32_t count, int32_t *out);

// Undoes the prediction of count samples from residuals into out (which may be
// residuals), adapting coefficients[0..order). Order 0 copies, 31 is a running
// sum (the coefficients are not used for either). Samples are sign-extended
// from width bits (not at 32 and above); shift is the denominator shift.
void ReferenceUnpredict(const int32_t *residuals, int32_t *out, uint32_t count,
                        int16_t *coefficients, uint32_t order, uint32_t width, uint32_t shift);

// Decodes one packet. data holds length bytes of packet and readable bytes
// after them up to readable (the spare bytes); bits beyond readable read as 0.
// output: frameCount x channelCount samples, int16_t or float. Returns 0 or
// -50, and the frames decoded in *framesDecoded.
int ReferenceDecodePacket(const ReferenceConfig &config, const uint8_t *data, uint32_t length,
                          uint32_t readable, void *output, uint32_t frameCount,
                          uint32_t *framesDecoded, bool floatOutput);
