// One ALAC packet into interleaved 16-bit or float PCM.
#pragma once

#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"

#include <stdint.h>

// output: room for frameCount frames of channelCount samples, int16_t or
// float as floatOutput says; *framesDecoded receives the frames written.
// The reader must be set over a buffer with kPacketSpareBytes spare bytes.
// Returns 0 or -50; -50 also, before anything is written, for an unconfigured
// decoder, a frameCount above framesPerPacket, and a sampleBits of 0 or above
// 32 (no output conversion exists for them). Audio of fewer than 16 bits is
// scaled up to full range in 16-bit output, as float output scales it.
int DecodeAlacPacket(AlacDecoder *decoder, BitReader *reader, void *output, uint32_t frameCount,
                     uint32_t channelCount, uint32_t *framesDecoded, int floatOutput);
