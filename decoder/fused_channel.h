// One channel's entropy decoding and prediction in one loop.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/channel_header.h"
#include "decoder/rice_step.h"
#include "decoder/vector_units.h"

#include <stdint.h>

// 1 when DecodeChannelFused handles the channel with these vector units: mode
// 0, a filter that VectorFilterFits, more than order + 1 samples and units
// other than VectorUnitsNone. Otherwise 0, and the channel's residuals are
// decoded before its prediction runs.
int ChannelDecodesFused(const ChannelHeader *header, uint32_t width, uint32_t count,
                        AlacVectorUnits units);

// The channel's residuals from the reader and its prediction, in place in
// samples (count entries), the coefficients adapted in the header, in the
// loop's form for the given units (SSE4.1 or AVX2; the caller makes sure the
// processor has them). Samples, coefficients, status and reader position are
// those of decoding all residuals and then running the filter; after a
// failure the samples are unspecified. Only for channels that
// ChannelDecodesFused accepts with the same units.
int DecodeChannelFused(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                       int32_t *samples, uint32_t count, uint32_t width, AlacVectorUnits units);
