// Compressed payload of one channel element.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"

#include <stdint.h>

// The element's mix parameters, channel headers, residuals and prediction
// into bufferU (and bufferV for a pair), and the shifted-out low bits into
// lowBitsBuffer unless lowBitsWanted is false: for output that they cannot
// reach (16-bit output of audio whose low bits lie below its top 16 bits).
// Status and reader position are the same either way.
int DecodeChannelPayload(AlacDecoder *decoder, BitReader *reader, uint32_t channels, uint32_t count,
                         uint32_t shiftBytes, uint32_t *mixShift, int32_t *mixWeight,
                         bool lowBitsWanted);

// The reader of the shifted-out low bits, width (8 or 16) bits per value,
// entries values from the cursor on, in the form for units (the decoder keeps
// it in its routines).
LowBitsRoutine LowBitsReaderFor(AlacVectorUnits units);
