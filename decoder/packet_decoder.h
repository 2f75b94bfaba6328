// One ALAC packet into interleaved 16-bit or float PCM.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"

#include <stdint.h>
#include <string.h>

// packet: size bytes of packet data followed by kPacketSpareBytes spare bytes
// (zeroed by ClearPacketSpare, so that the packet decodes the same way every
// time). output: room for frameCount
// frames of channelCount samples, int16_t or float as floatOutput says;
// *framesDecoded receives the frames written.
// Returns 0 or -50; -50 also, before anything is written, for an unconfigured
// decoder, a frameCount above framesPerPacket, and a sampleBits of 0 or above
// 32 (no output conversion exists for them). Audio of fewer than 16 bits is
// scaled up to full range in 16-bit output, as float output scales it.
int DecodeAlacPacket(AlacDecoder *decoder, const uint8_t *packet, uint32_t size, void *output,
                     uint32_t frameCount, uint32_t channelCount, uint32_t *framesDecoded,
                     bool floatOutput);

// Zeroes the spare bytes after a packet's size bytes of data, which the
// decoder may load: with them defined a packet decodes the same way every
// time, whatever the buffer held before.
inline void ClearPacketSpare(uint8_t *packet, uint32_t size) {
    memset(packet + size, 0, kPacketSpareBytes);
}
