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

uint32_t ReadBytes(HostFile file, uint32_t length, void *destination); // bytes read
uint32_t ReadU32BE(HostFile file); // 0 on a short read
uint16_t ReadU16BE(HostFile file); // 0 on a short read
uint32_t ReadFourCC(HostFile file); // raw bytes in file order; 0 on a short read
uint64_t FileTell(HostFile file);
int FileEnded(HostFile file);
// 0 on success, 1 on failure (the opposite of FileSeek).
int SkipForward(HostFile file, int64_t displacement);
int SeekOrSkip(HostFile file, int64_t target);
