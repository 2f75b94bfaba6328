// One channel's entropy decoding and prediction in one loop.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/channel_header.h"
#include "decoder/decoder_state.h"
#include "decoder/rice_step.h"
#include "decoder/vector_units.h"

#include <stdint.h>

// True when the fused loop handles the channel: mode 0, a filter that
// VectorFilterFits and more than order + 1 samples. Otherwise, or without
// vector units, the channel's residuals are decoded before its prediction runs.
bool ChannelDecodesFused(const ChannelHeader *header, uint32_t width, uint32_t count);

// The fused loop in the form for units (SSE4.1 or AVX2; the caller makes sure
// the processor has them), null without vector units (the decoder keeps it in
// its routines). It decodes the channel's residuals from the reader and its
// prediction in place in samples (count entries), the coefficients adapted
// in the header. Samples, coefficients, status and reader position are those
// of decoding all residuals and then running the filter; after a failure the
// samples are unspecified. Only for channels that ChannelDecodesFused accepts.
FusedChannelRoutine DecodeChannelFusedFor(AlacVectorUnits units);
