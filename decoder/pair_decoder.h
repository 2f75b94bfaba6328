// Channel pairs whose first channel's prediction runs interleaved with the
// second channel's entropy decoding.
#pragma once

#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/channel_payload.h"
#include "decoder/rice_decoder.h"

#include <stdint.h>

// 1 when DecodePairInterleaved handles the pair: the first channel in mode 0
// with an order of 4 to 8, a width up to 27 bits, more than order + 1 samples,
// and a processor with SSE4.1. Otherwise 0, and the pair is decoded one
// channel after the other.
int PairDecodesInterleaved(const ChannelHeader *first, uint32_t width, uint32_t count);

// Residuals and prediction of both channels of a pair, the reader standing at
// the first channel's residuals: the first channel's samples into bufferU, the
// second's into bufferV, the first channel's residuals left in residualBuffer.
// Outputs, adapted coefficients, status and reader position are those of
// decoding the channels one after the other. Only for pairs that
// PairDecodesInterleaved accepts; params: each channel's entropy parameters.
int DecodePairInterleaved(AlacDecoder *decoder, BitReader *reader, ChannelHeader *headers,
                          const RiceParams *params, uint32_t count, uint32_t width);

// 1 when the processor runs the loop's AVX2 form (AVX2, BMI and BMI2).
int PairLoopAvx2Usable(void);

// DecodePairInterleaved with the loop's form chosen by the caller: avx2 0 for
// the SSE4.1 form, 1 for the AVX2 form (refused where PairLoopAvx2Usable is 0).
// Both give the same results; DecodePairInterleaved picks the faster one.
int DecodePairInterleavedAs(AlacDecoder *decoder, BitReader *reader, ChannelHeader *headers,
                            const RiceParams *params, uint32_t count, uint32_t width, int avx2);
