// Which vector units the decoder's fast loops use, and what those loops cover.
#pragma once

#include <stdint.h>

// Resolved once, when a decoder is configured (DetectVectorUnits), and kept
// in the decoder; the tests set it lower to run every form on one machine.
enum AlacVectorUnits : uint8_t {
    VectorUnitsNone = 0,  // portable code only
    VectorUnitsSse41 = 1, // SSE4.1: the filter in two 128-bit halves
    VectorUnitsAvx2 = 2,  // AVX2 with BMI, BMI2, LZCNT and MOVBE: one 256-bit register
};

// The best form this processor runs; VectorUnitsNone off x86.
AlacVectorUnits DetectVectorUnits(void);

// Of a routine's three forms, the one made for units.
template <typename Form>
inline Form FormForUnits(AlacVectorUnits units, Form none, Form sse41, Form avx2) {
    return units == VectorUnitsAvx2 ? avx2 : units == VectorUnitsSse41 ? sse41 : none;
}

// The vector forms of the filter take orders 4 to 8 (every tap in one lane of
// eight) and channels up to 26 bits wide. The width bound keeps the sums of
// the adaptation's amounts below 2^31, so that they are compared with |r| as
// signed 32-bit lanes: the outputs lie in [-2^25, 2^25) but the first, a
// residual copied as it is, whose magnitude stays below 2^25.2 for any code
// word (an escape is at most 26 bits wide here), so |d| < 2^26.1, and with
// multipliers of at most 1 + 2 + ... + 7 = 28 before the last tap the sums
// stay below 28 x 2^26.1 < 2^31; |r| itself is below 2^26.
enum : uint32_t { kVectorMinOrder = 4, kVectorMaxOrder = 8, kVectorMaxWidth = 26 };

inline bool VectorFilterFits(uint32_t order, uint32_t width) {
    return order >= kVectorMinOrder && order <= kVectorMaxOrder && width >= 1 &&
           width <= kVectorMaxWidth;
}
