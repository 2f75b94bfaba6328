// Big-endian bit cursor over one packet.
#pragma once

#include <stdint.h>

// Spare bytes that every packet buffer must carry after the packet's data so
// that the decoder's loads stay inside the buffer whatever the data holds.
enum : uint32_t { kPacketSpareBytes = 4 };

struct BitReader {
    const uint8_t *current; // byte holding the next unread bit; may pass end
    const uint8_t *end;     // one past the last byte of data
    uint32_t bitOffset;     // 0..7, bits of *current already consumed, MSB first
    uint32_t length;        // bytes given to BitReaderInit; data starts at end - length
};

void BitReaderInit(BitReader *reader, const uint8_t *data, uint32_t length);
uint32_t ReadBits(BitReader *reader, uint32_t n); // 0 <= n <= 32 - bitOffset
uint8_t ReadBit(BitReader *reader);
void SkipBits(BitReader *reader, uint32_t n);
void AlignToByte(BitReader *reader);
