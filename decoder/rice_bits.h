// Bit-level helpers of the Golomb-Rice code word reader, shared by the one-call
// decoder and the step-by-step one. Every code word is taken from one unaligned
// eight-byte load, shifted to its bit position.
#pragma once

#include "decoder/bit_reader.h"

#include <stdint.h>

namespace rice_bits {

// The window at bit position pos from base: the eight bytes at pos / 8,
// big-endian, shifted left by pos mod 8.
inline uint64_t Window(const uint8_t *base, uint64_t pos) {
    return LoadBigEndian64(base + (pos >> 3)) << (pos & 7);
}

// Leading one bits of a window. The bits shifted in at the bottom are zeros,
// and callers only distinguish counts up to 9, so the OR keeps clz defined.
inline uint32_t LeadingOnes(uint64_t window) {
    return (uint32_t)__builtin_clzll(~window | 1);
}

// The n bits that follow the first skip bits of a window, n 0..32, skip + n <= 64.
inline uint32_t FieldAfter(uint64_t window, uint32_t skip, uint32_t n) {
    // Two shifts so that n = 0 needs no test: the first leaves the top bit 0.
    return (uint32_t)(((window << skip) >> 1) >> (63 - n));
}

// Residual from the unsigned code value: 0, 1, 2, 3, 4 give 0, -1, +1, -2, +2.
// The halving is done on u + 1 in 32 bits, so 0xffffffff gives 0.
inline int32_t Unfold(uint32_t u) {
    uint32_t half = (u + 1) >> 1;
    uint32_t negate = 0u - (u & 1);
    return (int32_t)((half ^ negate) - negate);
}

} // namespace rice_bits
