// The decoder's setup: its configuration from the magic cookie, its work
// buffers and the choice of its routines.
#pragma once

#include "decoder/decoder_state.h"
#include "decoder/vector_units.h"

#include <stdint.h>

void AlacDecoderReset(AlacDecoder *decoder);
// Reads the cookie (an optional "frma" atom, an optional "alac" atom header,
// then the 24-byte record) and allocates the three work buffers. The decoder
// must have been reset; buffers of an earlier configuration are freed first.
// 0, -50 for a cookie that is too short or a refused field, -108.
int AlacDecoderConfigure(AlacDecoder *decoder, const uint8_t *cookie, uint32_t size);
// Frees the buffers that are set; accepts a partly configured decoder.
void AlacDecoderRelease(AlacDecoder *decoder);
// Chooses the routines' forms for units (configuration takes the processor's
// best; the tests and the fuzzer hold a decoder to slower ones).
void AlacDecoderUseVectorUnits(AlacDecoder *decoder, AlacVectorUnits units);
