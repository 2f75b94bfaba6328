/*
 * Computes MD5 incrementally over input of any length. Md5Update runs Transform on each full
 * 64-byte block and keeps the remainder in the Md5 struct for the next call. Md5Final sends the
 * padding and length through Md5Update too, then writes out the state, which Md5Hex can turn into
 * text.
 */
#include "tools/output/md5.h"

#include <stdio.h>
#include <string.h>

namespace {

// The per-step shift amounts of the four rounds (RFC 1321, 3.4).
const uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// T[i] = floor(2^32 * |sin(i + 1)|).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t Rotate(uint32_t x, uint32_t n) {
    // n must be 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
    return x << n | x >> (32 - n);
}

void Transform(uint32_t state[4], const uint8_t *block) {
    // The block's 16 little-endian words (this code runs on little-endian machines only).
    uint32_t x[16];
    // Copied rather than cast, because block may point into the caller's data at any alignment.
    memcpy(x, block, sizeof x);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The four rounds, each of 16 steps with its own function and order of
    // the message words; the steps rotate (a, b, c, d) by one. Unrolled, the
    // shifts and constants become immediates.
    auto step = [&](uint32_t f, uint32_t i, uint32_t word) {
        // f was computed from the old registers before the call, and a is replaced last because
        // the sum for b still needs its old value.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotate(a + f + kSine[i] + x[word], kShift[i]);
        a = next;
    };
#pragma GCC unroll 16
    for (uint32_t i = 0; i < 16; ++i)
        step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
    // The word index wraps modulo 16: steps 16, 17 and 18 take words 1, 6 and 11.
    for (uint32_t i = 16; i < 32; ++i)
        step((b & d) | (c & ~d), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
    for (uint32_t i = 32; i < 48; ++i)
        step(b ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
    for (uint32_t i = 48; i < 64; ++i)
        step(c ^ (b | ~d), i, (7 * i) & 15);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void Md5Update(Md5 &md5, const void *data, size_t length) {
    const uint8_t *in = static_cast<const uint8_t *>(data);
    // Taken before bytes grows, as it tells where the earlier partial block ends.
    size_t used = static_cast<size_t>(md5.bytes % 64);
    md5.bytes += length;
    if (used) {
        // With 60 bytes held and 10 given, 4 complete the block and the other 6 start the next
        // one.
        const size_t take = length < 64 - used ? length : 64 - used;
        memcpy(md5.block + used, in, take);
        in += take;
        length -= take;
        used += take;
        // Still short of a full block: the bytes wait in md5.block for a later call.
        if (used < 64) return;
        Transform(md5.state, md5.block);
    }
    for (; length >= 64; in += 64, length -= 64)
        Transform(md5.state, in);
    // Fewer than 64 bytes are left, and the block is empty at this point, so they go to its start.
    memcpy(md5.block, in, length);
}

void Md5Final(Md5 &md5, uint8_t digest[16]) {
    // Saved first, because the padding passed to Md5Update below also advances md5.bytes.
    const uint64_t bits = md5.bytes * 8;
    // A one bit, zeros up to 56 bytes modulo 64, then the length in bits.
    static const uint8_t kPad[64] = {0x80};
    const size_t used = static_cast<size_t>(md5.bytes % 64);
    // Pads by 1 to 64 bytes: 3 in use takes 53, 60 takes 60 and spills into a second block, and 56
    // takes a full 64.
    Md5Update(md5, kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));
    // These 8 bytes fill the block exactly, so the last Transform runs here.
    Md5Update(md5, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[i * 4 + k] = static_cast<uint8_t>(md5.state[i] >> (8 * k));
}

std::string Md5Hex(const uint8_t digest[16]) {
    // Each snprintf also writes a terminator that the next pair overwrites; the last one needs the
    // 33rd byte.
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 32);
}
