// One ALAC packet into interleaved 16-bit or float PCM.
#pragma once

#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"

#include <stdint.h>

// output: frameCount x channelCount samples, int16_t or float as floatOutput says.
int DecodeAlacPacket(AlacDecoder *decoder, BitReader *reader, void *output, uint32_t frameCount,
                     uint32_t channelCount, uint32_t *sampleCount, int floatOutput);
int SkipDataStreamElement(BitReader *reader);
int SkipFillElement(BitReader *reader);
