// Orders 4 to 8 of the prediction decoder in SSE4.1 vectors, for processors
// that have it (every x86-64 Android device; checked at run time elsewhere).
//
// Lanes hold the taps in the order the adaptation walks them: lane t is tap
// k = N - 1 - t, the oldest sample first, in two vectors of four lanes (one
// for N = 4). Per sample the vectors form the differences, the sum of the
// products of every tap but the newest, the signs and the amounts of the
// adaptation, the running sums of the amounts and the masks of the taps whose
// coefficient changes. The newest tap (k = 0) stays in scalar registers: its
// product is on the chain from one output to the next, and its coefficient
// changes last, when the whole sum of the other taps' amounts is below |r|.
//
// Exactness: the differences, products and sums wrap in 32 bits as in the
// scalar paths. The amounts (|d| / 2^s rounded down for r > 0, up for r < 0,
// times l = t + 1) are summed in 32 bits, which is exact for widths up to 27
// bits. Every output but the first is sign-extended to w bits, so it lies in
// [-2^(w-1), 2^(w-1)); the first is a residual copied as it is, whose magnitude
// is below 2^25.2 for any code word. So |d| < 2^(w-1) + max(2^(w-1), 2^25.2),
// at most 2^27 for w <= 27, and as the multipliers of the first seven taps add
// up to 28 the sums stay below 28 x 2^27 < 2^32. Wider channels take the
// scalar path.
#include "decoder/predictor_vector.h"

#include "decoder/predictor.h"

#if defined(__x86_64__) || defined(__i386__)

#include <smmintrin.h>

namespace {

#define ZELK_SSE41 __attribute__((target("sse4.1")))

// Sum of the four lanes.
ZELK_SSE41 inline int32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return _mm_cvtsi128_si32(v);
}

// Running sums of the lanes before each lane (exclusive prefix sums).
ZELK_SSE41 inline __m128i SumsBefore(__m128i v, __m128i *total) {
    __m128i inclusive = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    inclusive = _mm_add_epi32(inclusive, _mm_slli_si128(inclusive, 8));
    *total = _mm_shuffle_epi32(inclusive, 0xff);
    return _mm_slli_si128(inclusive, 4);
}

template <uint32_t N, bool WrapCoefficients>
ZELK_SSE41 void Unpredict(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                          uint32_t width, uint32_t s) {
    constexpr bool kTwo = N > 5; // lanes 4..7 in use (the newest tap has no lane)
    const uint32_t rounding = 1u << ((s - 1) & 31);
    const uint32_t roundMask = (1u << s) - 1;
    const uint32_t bias = 1u << (width - 1);
    const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
    const __m128i shiftCount = _mm_cvtsi32_si128((int32_t)s);
    const __m128i signBit = _mm_set1_epi32((int32_t)0x80000000u);
    const __m128i ones = _mm_set1_epi32(1);
    const __m128i multipliersLow = _mm_setr_epi32(1, 2, 3, 4);
    const __m128i multipliersHigh = _mm_setr_epi32(5, 6, 7, 8);
    // Lanes whose coefficient the vectors adapt: t = 0 .. N - 2.
    alignas(16) int32_t laneBits[8];
    for (uint32_t t = 0; t < 8; t++)
        laneBits[t] = t + 1 < N ? -1 : 0;
    const __m128i adaptLow = _mm_load_si128((const __m128i *)laneBits);
    const __m128i adaptHigh = _mm_load_si128((const __m128i *)(laneBits + 4));

    // Coefficients by lane (the newest tap's lane kept 0) and the newest
    // tap's coefficient as a scalar.
    alignas(16) int32_t lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t t = 0; t + 1 < N; t++)
        lanes[t] = coefs[N - 1 - t];
    __m128i cLow = _mm_load_si128((const __m128i *)lanes);
    __m128i cHigh = _mm_load_si128((const __m128i *)(lanes + 4));
    int32_t c0 = coefs[0];

    // The window: lane t holds output[j - N + t] for t up to N - 2. The newest
    // sample enters one sample later than it could: its own tap is scalar, and
    // putting it in at once would hold up the next vector sum until it exists.
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t + 1 < N ? output[1 + t] : 0;
    __m128i windowLow = _mm_load_si128((const __m128i *)lanes);
    __m128i windowHigh = _mm_load_si128((const __m128i *)(lanes + 4));
    int32_t newest = output[N];

    for (int32_t j = (int32_t)N + 1; j < count; j++) {
        const int32_t b = output[j - (int32_t)N - 1];
        const __m128i bv = _mm_set1_epi32(b);
        const __m128i dLow = _mm_sub_epi32(windowLow, bv);
        const __m128i dHigh = kTwo ? _mm_sub_epi32(windowHigh, bv) : _mm_setzero_si128();

        __m128i products = _mm_mullo_epi32(cLow, dLow);
        if (kTwo) products = _mm_add_epi32(products, _mm_mullo_epi32(cHigh, dHigh));
        const int32_t delta0 = (int32_t)((uint32_t)newest - (uint32_t)b);
        const uint32_t sum =
            (uint32_t)HorizontalSum(products) + rounding + (uint32_t)c0 * (uint32_t)delta0;
        const int32_t r = residuals[j];
        const uint32_t unextended = (uint32_t)b + (uint32_t)r + (uint32_t)((int32_t)sum >> s);
        const int32_t x = (int32_t)(((unextended + bias) & mask) - bias);
        output[j] = x;

        // Adaptation. psign gives sgn(d) x sgn(r), and 0 for r = 0.
        const __m128i rv = _mm_set1_epi32(r);
        const uint32_t negative = (uint32_t)(r >> 31);
        const uint32_t rho = ((uint32_t)r ^ negative) - negative;
        const __m128i round = _mm_set1_epi32((int32_t)(negative & roundMask));
        const __m128i rhoBiased = _mm_set1_epi32((int32_t)(rho ^ 0x80000000u));

        __m128i amountLow = _mm_srl_epi32(_mm_add_epi32(_mm_abs_epi32(dLow), round), shiftCount);
        amountLow = _mm_mullo_epi32(amountLow, multipliersLow);
        __m128i totalLow;
        const __m128i beforeLow = SumsBefore(amountLow, &totalLow);
        const __m128i activeLow = _mm_cmpgt_epi32(rhoBiased, _mm_xor_si128(beforeLow, signBit));
        const __m128i stepLow = _mm_sign_epi32(_mm_sign_epi32(ones, dLow), rv);
        cLow = _mm_add_epi32(cLow, _mm_and_si128(stepLow, _mm_and_si128(activeLow, adaptLow)));

        uint32_t before0; // sum of the amounts of every tap but the newest
        if (kTwo) {
            __m128i amountHigh =
                _mm_srl_epi32(_mm_add_epi32(_mm_abs_epi32(dHigh), round), shiftCount);
            amountHigh = _mm_mullo_epi32(amountHigh, multipliersHigh);
            __m128i totalHigh;
            const __m128i beforeHigh = _mm_add_epi32(SumsBefore(amountHigh, &totalHigh), totalLow);
            const __m128i activeHigh =
                _mm_cmpgt_epi32(rhoBiased, _mm_xor_si128(beforeHigh, signBit));
            const __m128i stepHigh = _mm_sign_epi32(_mm_sign_epi32(ones, dHigh), rv);
            cHigh =
                _mm_add_epi32(cHigh, _mm_and_si128(stepHigh, _mm_and_si128(activeHigh, adaptHigh)));
            alignas(16) uint32_t high[4];
            _mm_store_si128((__m128i *)high, beforeHigh);
            before0 = high[N - 1 - 4];
        } else if (N == 5) {
            before0 = (uint32_t)_mm_cvtsi128_si32(totalLow);
        } else {
            alignas(16) uint32_t low[4];
            _mm_store_si128((__m128i *)low, beforeLow);
            before0 = low[(N - 1) & 3];
        }
        if (WrapCoefficients) {
            cLow = _mm_srai_epi32(_mm_slli_epi32(cLow, 16), 16);
            if (kTwo) cHigh = _mm_srai_epi32(_mm_slli_epi32(cHigh, 16), 16);
        }
        // The newest tap changes when the chain reaches it.
        const uint32_t d0Sign = (uint32_t)(delta0 >> 31);
        const uint32_t sign0 = d0Sign | ((0u - (uint32_t)delta0) >> 31);
        const uint32_t step0 = (sign0 ^ negative) - negative;
        const uint32_t active0 = 0u - (uint32_t)(rho > before0);
        const uint32_t changed0 = (uint32_t)c0 + (step0 & active0);
        c0 = WrapCoefficients ? (int32_t)(int16_t)(uint16_t)changed0 : (int32_t)changed0;

        // Move the window on by one sample: output[j - 1] enters lane N - 2.
        if (kTwo) {
            windowLow = _mm_alignr_epi8(windowHigh, windowLow, 4);
            windowHigh = _mm_insert_epi32(_mm_srli_si128(windowHigh, 4), newest, (N - 6) & 3);
        } else {
            windowLow = _mm_insert_epi32(_mm_srli_si128(windowLow, 4), newest, (N - 2) & 3);
        }
        newest = x;
    }

    alignas(16) int32_t out[8];
    _mm_store_si128((__m128i *)out, cLow);
    _mm_store_si128((__m128i *)(out + 4), cHigh);
    for (uint32_t t = 0; t + 1 < N; t++)
        coefs[N - 1 - t] = (int16_t)out[t];
    coefs[0] = (int16_t)c0;
}

template <uint32_t N>
void UnpredictOrder(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                    uint32_t width, uint32_t s) {
    if (!CoefficientsMayWrap(coefs, N, count))
        Unpredict<N, false>(residuals, output, count, coefs, width, s);
    else
        Unpredict<N, true>(residuals, output, count, coefs, width, s);
}

} // namespace

int UnpredictVector(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefficients,
                    uint32_t order, uint32_t width, uint32_t denominatorShift) {
    if (order < 4 || order > 8 || width > 27 || width == 0) return 0;
    if (!__builtin_cpu_supports("sse4.1")) return 0;
    const uint32_t s = denominatorShift & 31;
    switch (order) {
    case 4:
        UnpredictOrder<4>(residuals, output, count, coefficients, width, s);
        break;
    case 5:
        UnpredictOrder<5>(residuals, output, count, coefficients, width, s);
        break;
    case 6:
        UnpredictOrder<6>(residuals, output, count, coefficients, width, s);
        break;
    case 7:
        UnpredictOrder<7>(residuals, output, count, coefficients, width, s);
        break;
    default:
        UnpredictOrder<8>(residuals, output, count, coefficients, width, s);
        break;
    }
    return 1;
}

#else

int UnpredictVector(const int32_t *, int32_t *, int32_t, int16_t *, uint32_t, uint32_t, uint32_t) {
    return 0;
}

#endif
