// Big-endian field reading and forward seeking over the host's file layer.
// No state, no buffer, no error reporting: every routine returns a plain result.
#pragma once

#include "hostapi/host_api.h"

#include <stdint.h>

// Box type as the four raw bytes in file order, loaded into a u32 the same way
// ReadFourCC loads them, so that types compare equal without any reordering.
constexpr uint32_t MakeFourCC(const char (&text)[5]) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
#else
    return uint32_t(uint8_t(text[3])) | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[0])) << 24;
#endif
}

// Bytes of a box header: size and type; size 1, type and the 64-bit size.
constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kLargeBoxHeader = 16;

// Four bytes at p as a big-endian number; p need not be aligned.
inline uint32_t LoadU32BE(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t ReadU32BE(HostFile file);  // 0 on a short read
uint16_t ReadU16BE(HostFile file);  // 0 on a short read
uint32_t ReadFourCC(HostFile file); // raw bytes in file order; 0 on a short read
// True when the file stands at the target: moved by FileSeek, or forward by
// reading and discarding as far as the data received so far allows.
bool SkipForward(HostFile file, int64_t displacement);
bool SeekOrSkip(HostFile file, int64_t target);
// True when size bytes from offset run past the file's known end (never for
// a file of unknown length).
bool RunsPastEnd(HostFile file, uint64_t offset, uint64_t size);

// The box walk's reads and moves, for files that may still be arriving. A
// download's bytes are waited for while the host says they are on their way
// (WaitForArrival in arrival.h, with its bound); a file that gives no available
// position (the application's own procedures) is read forward when it cannot
// seek, its reads waiting as its source does.
// FileRead that, on a short read of a file still arriving, waits for the
// rest and reads on; bytes read.
uint32_t ReadArriving(HostFile file, uint32_t length, void *destination);
// ReadU32BE and ReadFourCC through ReadArriving: 0 on a short read, which
// also sets *ok to false when ok is given.
uint32_t ReadU32Arriving(HostFile file, bool *ok = nullptr);
uint32_t ReadFourCCArriving(HostFile file);
// A box header's 8 bytes, read whole through ReadArriving: its 32-bit size and
// its type (raw bytes in file order, like ReadFourCC); false when the file ends
// inside it. Read whole, so that after a short read the position is never the
// box's start plus 4, from which a skip could move back over the same bytes.
bool ReadBoxHeaderArriving(HostFile file, uint32_t *size, uint32_t *type);
// SeekOrSkip for the walk, true when the file stands at target: a target beyond the
// data received so far is waited for; without a known available position, a
// forward move that the host cannot seek is made by reading and discarding.
bool MoveArriving(HostFile file, int64_t target);
