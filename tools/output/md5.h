// MD5 (RFC 1321), for the digest of decoded audio that FLAC stores and
// metaflac --show-md5sum prints. Written here from the RFC: small, and
// checked against the RFC's test suite in tests/tools.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct Md5 {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}; // A, B, C, D
    uint64_t bytes = 0;                                                   // message length so far
    uint8_t block[64]; // the partial block: bytes % 64 of them are in use
};

void Md5Update(Md5 &md5, const void *data, size_t length);
// The digest of everything given; md5 must not be updated afterwards.
void Md5Final(Md5 &md5, uint8_t digest[16]);
// The digest as 32 lower-case hex digits.
std::string Md5Hex(const uint8_t digest[16]);
