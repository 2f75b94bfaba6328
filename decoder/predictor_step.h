// The SSE4.1 prediction filter for orders 4 to 8 one sample at a time, for
// loops that interleave it with other work (the channel pair decoder runs it
// beside the second channel's entropy decoding, so that the two serial chains
// overlap in the processor).
//
// Same arithmetic, outputs and coefficients as the vector path in
// predictor_vector.cpp, and the same limits: widths up to 27 bits (the sums of
// the adaptation's amounts are 32-bit) and a processor with SSE4.1, both
// checked by the caller. Lane t holds tap k = N - 1 - t, the oldest sample
// first; the newest tap (k = 0) stays scalar since its product is on the chain
// from one output to the next.
//
// Only for x86 builds; the caller tests ZELK_PREDICTOR_STEP.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)

#define ZELK_PREDICTOR_STEP 1
#define ZELK_STEP_SSE41 __attribute__((target("sse4.1")))

#include <smmintrin.h>

template <uint32_t N, bool WrapCoefficients> struct PredictorStep {
    __m128i cLow;       // coefficients of lanes 0..3 (taps N-1 .. N-4)
    __m128i cHigh;      // coefficients of lanes 4..7; unused for N <= 5
    __m128i windowLow;  // output[j - N + t] in lane t, t <= N - 2
    __m128i windowHigh; // lanes 4..7 of the window
    __m128i shiftCount; // the denominator shift, for the vector shifts
    int32_t c0;         // newest tap's coefficient
    int32_t newest;     // output[j - 1], entering the window one sample late
    uint32_t s;         // denominator shift 0..15
    uint32_t rounding;  // 2^(s - 1), and 2^31 for s = 0 as the scalar rule has it
    uint32_t roundMask; // 2^s - 1: rounds the amounts up for a negative residual
    uint32_t bias;      // 2^(width - 1), for the sign extension
    uint32_t mask;      // 2^width - 1
};

namespace predictor_step {

ZELK_STEP_SSE41 inline __attribute__((always_inline)) int32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

// Exclusive prefix sums of the lanes, and the total in every lane.
ZELK_STEP_SSE41 inline __attribute__((always_inline)) __m128i SumsBefore(__m128i v,
                                                                         __m128i *total) {
    __m128i inclusive = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    inclusive = _mm_add_epi32(inclusive, _mm_slli_si128(inclusive, 8));
    *total = _mm_shuffle_epi32(inclusive, 0xff);
    return _mm_slli_si128(inclusive, 4);
}

} // namespace predictor_step

// Loads the coefficients and the window for sample N + 1; output[0..N] are
// the warm-up samples.
template <uint32_t N, bool W>
ZELK_STEP_SSE41 inline __attribute__((always_inline)) void
PredictorStepBegin(PredictorStep<N, W> *p, const int32_t *output, const int16_t *coefs,
                   uint32_t width, uint32_t s) {
    p->s = s;
    p->rounding = 1u << ((s - 1) & 31);
    p->roundMask = (1u << s) - 1;
    p->bias = 1u << (width - 1);
    p->mask = width >= 32 ? ~0u : (1u << width) - 1;
    p->shiftCount = _mm_cvtsi32_si128((int32_t)s);
    alignas(16) int32_t lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t t = 0; t + 1 < N; t++)
        lanes[t] = coefs[N - 1 - t];
    p->cLow = _mm_load_si128((const __m128i *)lanes);
    p->cHigh = _mm_load_si128((const __m128i *)(lanes + 4));
    p->c0 = coefs[0];
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t + 1 < N ? output[1 + t] : 0;
    p->windowLow = _mm_load_si128((const __m128i *)lanes);
    p->windowHigh = _mm_load_si128((const __m128i *)(lanes + 4));
    p->newest = output[N];
}

// Sample j (N + 1 <= j < count) from residuals[j] and output[j - N - 1 .. j - 1].
template <uint32_t N, bool W>
ZELK_STEP_SSE41 inline __attribute__((always_inline)) void
PredictorStepSample(PredictorStep<N, W> *p, const int32_t *residuals, int32_t *output, int32_t j) {
    using namespace predictor_step;
    constexpr bool kTwo = N > 5; // lanes 4..7 in use
    const __m128i signBit = _mm_set1_epi32((int32_t)0x80000000u);
    const __m128i ones = _mm_set1_epi32(1);
    const __m128i multipliersLow = _mm_setr_epi32(1, 2, 3, 4);
    const __m128i multipliersHigh = _mm_setr_epi32(5, 6, 7, 8);
    // Lanes whose coefficient the vectors adapt: t = 0 .. N - 2.
    const __m128i adaptLow =
        _mm_setr_epi32(1 < N ? -1 : 0, 2 < N ? -1 : 0, 3 < N ? -1 : 0, 4 < N ? -1 : 0);
    const __m128i adaptHigh =
        _mm_setr_epi32(5 < N ? -1 : 0, 6 < N ? -1 : 0, 7 < N ? -1 : 0, 8 < N ? -1 : 0);

    const int32_t b = output[j - (int32_t)N - 1];
    const __m128i bv = _mm_set1_epi32(b);
    const __m128i dLow = _mm_sub_epi32(p->windowLow, bv);
    const __m128i dHigh = kTwo ? _mm_sub_epi32(p->windowHigh, bv) : _mm_setzero_si128();

    __m128i products = _mm_mullo_epi32(p->cLow, dLow);
    if (kTwo) products = _mm_add_epi32(products, _mm_mullo_epi32(p->cHigh, dHigh));
    const int32_t delta0 = (int32_t)((uint32_t)p->newest - (uint32_t)b);
    const uint32_t sum =
        (uint32_t)HorizontalSum(products) + p->rounding + (uint32_t)p->c0 * (uint32_t)delta0;
    const int32_t r = residuals[j];
    const uint32_t unextended = (uint32_t)b + (uint32_t)r + (uint32_t)((int32_t)sum >> p->s);
    const int32_t x = (int32_t)(((unextended + p->bias) & p->mask) - p->bias);
    output[j] = x;

    // Adaptation; psign gives sgn(d) x sgn(r), and 0 for r = 0.
    const __m128i rv = _mm_set1_epi32(r);
    const uint32_t negative = (uint32_t)(r >> 31);
    const uint32_t rho = ((uint32_t)r ^ negative) - negative;
    const __m128i round = _mm_set1_epi32((int32_t)(negative & p->roundMask));
    const __m128i rhoBiased = _mm_set1_epi32((int32_t)(rho ^ 0x80000000u));

    __m128i amountLow = _mm_srl_epi32(_mm_add_epi32(_mm_abs_epi32(dLow), round), p->shiftCount);
    amountLow = _mm_mullo_epi32(amountLow, multipliersLow);
    __m128i totalLow;
    const __m128i beforeLow = SumsBefore(amountLow, &totalLow);
    const __m128i activeLow = _mm_cmpgt_epi32(rhoBiased, _mm_xor_si128(beforeLow, signBit));
    const __m128i stepLow = _mm_sign_epi32(_mm_sign_epi32(ones, dLow), rv);
    p->cLow = _mm_add_epi32(p->cLow, _mm_and_si128(stepLow, _mm_and_si128(activeLow, adaptLow)));

    uint32_t before0; // sum of the amounts of every tap but the newest
    if (kTwo) {
        __m128i amountHigh =
            _mm_srl_epi32(_mm_add_epi32(_mm_abs_epi32(dHigh), round), p->shiftCount);
        amountHigh = _mm_mullo_epi32(amountHigh, multipliersHigh);
        __m128i totalHigh;
        const __m128i beforeHigh = _mm_add_epi32(SumsBefore(amountHigh, &totalHigh), totalLow);
        const __m128i activeHigh = _mm_cmpgt_epi32(rhoBiased, _mm_xor_si128(beforeHigh, signBit));
        const __m128i stepHigh = _mm_sign_epi32(_mm_sign_epi32(ones, dHigh), rv);
        p->cHigh =
            _mm_add_epi32(p->cHigh, _mm_and_si128(stepHigh, _mm_and_si128(activeHigh, adaptHigh)));
        before0 = (uint32_t)_mm_extract_epi32(beforeHigh, (N - 1 - 4) & 3);
    } else if (N == 5) {
        before0 = (uint32_t)_mm_cvtsi128_si32(totalLow);
    } else {
        before0 = (uint32_t)_mm_extract_epi32(beforeLow, (N - 1) & 3);
    }
    if (W) {
        p->cLow = _mm_srai_epi32(_mm_slli_epi32(p->cLow, 16), 16);
        if (kTwo) p->cHigh = _mm_srai_epi32(_mm_slli_epi32(p->cHigh, 16), 16);
    }
    // The newest tap changes when the chain reaches it.
    const uint32_t d0Sign = (uint32_t)(delta0 >> 31);
    const uint32_t sign0 = d0Sign | ((0u - (uint32_t)delta0) >> 31);
    const uint32_t step0 = (sign0 ^ negative) - negative;
    const uint32_t active0 = 0u - (uint32_t)(rho > before0);
    const uint32_t changed0 = (uint32_t)p->c0 + (step0 & active0);
    p->c0 = W ? (int32_t)(int16_t)(uint16_t)changed0 : (int32_t)changed0;

    // Move the window on by one sample: output[j - 1] enters lane N - 2.
    if (kTwo) {
        p->windowLow = _mm_alignr_epi8(p->windowHigh, p->windowLow, 4);
        p->windowHigh = _mm_insert_epi32(_mm_srli_si128(p->windowHigh, 4), p->newest, (N - 6) & 3);
    } else {
        p->windowLow = _mm_insert_epi32(_mm_srli_si128(p->windowLow, 4), p->newest, (N - 2) & 3);
    }
    p->newest = x;
}

// Stores the adapted coefficients back.
template <uint32_t N, bool W>
ZELK_STEP_SSE41 inline __attribute__((always_inline)) void
PredictorStepEnd(const PredictorStep<N, W> *p, int16_t *coefs) {
    alignas(16) int32_t out[8];
    _mm_store_si128((__m128i *)out, p->cLow);
    _mm_store_si128((__m128i *)(out + 4), p->cHigh);
    for (uint32_t t = 0; t + 1 < N; t++)
        coefs[N - 1 - t] = (int16_t)out[t];
    coefs[0] = (int16_t)p->c0;
}

#endif
