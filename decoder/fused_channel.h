// One channel's entropy decoding and prediction in one loop.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/channel_payload.h"
#include "decoder/rice_decoder.h"

#include <stdint.h>

// 1 when DecodeChannelFused handles the channel: mode 0, an order of 4 to 8,
// a width up to 27 bits, more than order + 1 samples and a processor with
// SSE4.1. Otherwise 0, and the channel's residuals are decoded before its
// prediction runs.
int ChannelDecodesFused(const ChannelHeader *header, uint32_t width, uint32_t count);

// The channel's residuals from the reader and its prediction, in place in
// samples (count entries), the coefficients adapted in the header. Samples,
// coefficients, status and reader position are those of decoding all
// residuals and then running the filter; after a failure the samples are
// unspecified. Only for channels that ChannelDecodesFused accepts.
int DecodeChannelFused(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                       int32_t *samples, uint32_t count, uint32_t width);

// 1 when the processor runs the loop's AVX2 form (AVX2, BMI and BMI2).
int FusedLoopAvx2Usable(void);

// DecodeChannelFused with the loop's form chosen by the caller: avx2 0 for the
// SSE4.1 form, 1 for the AVX2 form (refused where FusedLoopAvx2Usable is 0).
// Both give the same results; DecodeChannelFused picks the faster one.
int DecodeChannelFusedAs(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                         int32_t *samples, uint32_t count, uint32_t width, int avx2);
