// Big-endian bit cursor over one packet.
//
// The operations are inline: every header field, coefficient, verbatim sample
// and low-order bit of a packet goes through them.
#pragma once

#include <stdint.h>
#include <string.h>

// Spare bytes that every packet buffer must carry after the packet's data so
// that the decoder's loads stay inside the buffer whatever the data holds.
//
// Worst case, from the packet decoder: an element may begin on the last data
// byte (bit 7 of it, the element loop only knows that a byte is left). Its
// headers are read without end tests: type, tag, reserved bits, flags and a
// partial count (55 bits), the mix parameters (16) and two channel headers
// with 31 coefficients each (2 x 512 bits). The last coefficient's load then
// starts 135 bytes after that byte and takes four bytes: 138 bytes past the
// data. The residual decoder stops at the first code word that starts past the
// data; an escape and a zero run behind it load at most 13 bytes past it. The
// verbatim samples and the low-order bits are checked against the data before
// they are read. 160 covers all of it with room to spare.
//
// The spare bytes can take part in a result: the last code word of a channel
// may end up to 7 bits past the data and is then accepted with those bits taken
// from the first spare byte, and in a corrupt packet whether a last code word
// starting just before the end reads as an escape or a short word, and so
// whether the packet is accepted, depends on them. The stream zeroes them
// after every read (ClearPacketSpare) so that every packet decodes the same
// way every time.
enum : uint32_t { kPacketSpareBytes = 160 };

struct BitReader {
    const uint8_t *current; // byte holding the next unread bit; may pass end
    const uint8_t *end;     // one past the last byte of data
    uint32_t bitOffset;     // 0..7, bits of *current already consumed, MSB first
    uint32_t length;        // bytes given to BitReaderInit; data starts at end - length
};

// Four bytes at p as a big-endian number; p need not be aligned.
static inline uint32_t LoadBigEndian32(const uint8_t *p) {
    uint32_t word;
    memcpy(&word, p, 4);
    return __builtin_bswap32(word);
}

// Eight bytes at p as a big-endian number; p need not be aligned.
static inline uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

static inline void BitReaderInit(BitReader *reader, const uint8_t *data, uint32_t length) {
    reader->current = data;
    reader->end = data + length;
    reader->bitOffset = 0;
    reader->length = length;
}

// Moves the reader n bits on.
static inline void SkipBits(BitReader *reader, uint32_t n) {
    uint32_t t = reader->bitOffset + n;
    reader->current += t >> 3;
    reader->bitOffset = t & 7;
}

// The next n bits, first bit most significant; 0 <= n <= 32 - bitOffset.
static inline uint32_t ReadBits(BitReader *reader, uint32_t n) {
    uint32_t window = LoadBigEndian32(reader->current) << reader->bitOffset;
    // The 64-bit shift gives 0 for n = 0 without a test.
    uint32_t value = (uint32_t)(((uint64_t)window << n) >> 32);
    SkipBits(reader, n);
    return value;
}

static inline uint8_t ReadBit(BitReader *reader) {
    uint8_t bit = (uint8_t)((*reader->current >> (7 - reader->bitOffset)) & 1);
    SkipBits(reader, 1);
    return bit;
}

static inline void AlignToByte(BitReader *reader) {
    if (reader->bitOffset != 0) {
        reader->current += 1;
        reader->bitOffset = 0;
    }
}

// Bits left between the reader's position and the end of the data; negative
// once the reader has passed the end.
static inline int64_t BitsLeft(const BitReader *reader) {
    return (int64_t)(reader->end - reader->current) * 8 - (int64_t)reader->bitOffset;
}
