// Adaptive FIR prediction decoder.
//
// All sums, differences and products wrap in 32 bits: they are done on
// uint32_t and read back as int32_t, so corrupt data cannot reach signed
// overflow. Coefficients wrap modulo 2^16 as int16_t.
#include "decoder/predictor.h"

#include "decoder/predictor_lanes.h"

namespace {

inline int32_t Add(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
inline int32_t Sub(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
inline int32_t Mul(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
inline int32_t Sign(int32_t x) {
    return (x > 0) - (x < 0);
}

// Keeps the low bits of x sign-extended; shift = 32 - width, 0 for full width.
inline int32_t SignExtend(int32_t x, uint32_t shift) {
    return (int32_t)((uint32_t)x << shift) >> shift;
}

// Coefficient adaptation for one sample: coefficients c[0..n-1], differences
// delta[0..n-1], residual r. The coefficient of the oldest sample changes
// first, and each change is made before the test that decides whether the
// next one changes.
//
// Both signs are handled as one chain over magnitudes: rho = |r| as an
// unsigned 32-bit value and amounts |delta| / 2^s, rounded down for a
// positive r and up for a negative one, times the multiplier l. The chain
// goes on while rho exceeds the amount, and rho then drops by it. Wherever no
// amount exceeds 31 bits (channel widths up to 26 bits) this is exactly the
// rule in its signed form; above, the amounts wrap as unsigned 32-bit values
// and the test compares the remainder before the subtraction.
inline void Adapt(int16_t *c, const int32_t *delta, uint32_t n, int32_t r, uint32_t s) {
    if (r == 0) return;
    const int32_t direction = r > 0 ? 1 : -1;
    const uint32_t round = r > 0 ? 0 : (1u << s) - 1;
    uint32_t rho = r > 0 ? (uint32_t)r : 0u - (uint32_t)r;
    uint32_t l = 1;
    for (int32_t k = (int32_t)n - 1; k >= 0; k--, l++) {
        int32_t d = delta[k];
        c[k] = (int16_t)(c[k] + direction * Sign(d));
        uint32_t magnitude = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
        uint32_t amount = ((magnitude + round) >> s) * l;
        if (rho <= amount) break;
        rho -= amount;
    }
}

// The rule for any order 1..30, adapting the array in place.
void UnpredictGeneral(const int32_t *residuals, int32_t *output, int32_t count, int16_t *c,
                      uint32_t n, uint32_t shift, uint32_t s) {
    const int32_t rounding = (int32_t)(1u << ((s - 1) & 31));
    int32_t delta[32];
    for (int32_t j = (int32_t)n + 1; j < count; j++) {
        int32_t b = output[j - (int32_t)n - 1];
        int32_t sum = 0;
        for (uint32_t k = 0; k < n; k++) {
            delta[k] = Sub(output[j - 1 - (int32_t)k], b);
            sum = Add(sum, Mul(c[k], delta[k]));
        }
        int32_t r = residuals[j];
        output[j] = SignExtend(Add(Add(b, Add(sum, rounding) >> s), r), shift);
        Adapt(c, delta, n, r, s);
    }
}

// Orders 1 to 8 (the encoders' usual choices are 4 to 8): the coefficients
// in locals for the whole channel, the differences formed once per sample and
// shared by the sum and the adaptation, every loop over the taps unrolled (N
// is a constant). Same outputs and coefficients as the rule above.
//
// What limits the speed is the chain from one output to the next, so it is
// kept short: the newest output stays in a register (a reload would wait for
// the store just made), its coefficient's product is added last, and the
// adaptation has no branches (the residual's sign and the point where the
// chain stops are data, and branches on them would mispredict about half the
// time). In Adapt the chain goes on at step t exactly when rho exceeds the
// sum P of the amounts of the steps before it, since each step subtracts its
// amount without wrapping as long as it goes on; so every step's condition is
// one compare against a running 64-bit sum instead of a chain of tests. The
// last step's amount decides nothing and is not formed.
template <uint32_t N, bool WrapCoefficients>
void UnpredictUnrolled(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                       uint32_t width, uint32_t s) {
    const uint32_t rounding = 1u << ((s - 1) & 31);
    const uint32_t roundMask = (1u << s) - 1;
    // Sign extension to the width as ((x + bias) & mask) - bias: no shift, so
    // the shift count register stays with s for the whole loop.
    const uint32_t bias = 1u << (width - 1);
    const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
    int32_t c[N];
#pragma GCC unroll 8
    for (uint32_t k = 0; k < N; k++)
        c[k] = coefs[k];
    int32_t newest = output[N];
    for (int32_t j = (int32_t)N + 1; j < count; j++) {
        const int32_t *history = output + j - (int32_t)N - 1;
        const int32_t b = history[0];
        int32_t delta[N];
        uint32_t partial = rounding - (uint32_t)c[0] * (uint32_t)b;
#pragma GCC unroll 8
        for (uint32_t k = 1; k < N; k++) {
            delta[k] = Sub(history[N - k], b);
            partial += (uint32_t)c[k] * (uint32_t)delta[k];
        }
        delta[0] = Sub(newest, b);
        const uint32_t sum = partial + (uint32_t)c[0] * (uint32_t)newest;
        const int32_t r = residuals[j];
        const uint32_t unextended = (uint32_t)b + (uint32_t)r + (uint32_t)((int32_t)sum >> s);
        const int32_t x = (int32_t)(((unextended + bias) & mask) - bias);
        output[j] = x;
        newest = x;

        const uint32_t negative = (uint32_t)(r >> 31); // all ones for r < 0
        const uint32_t round = negative & roundMask;
        const uint64_t rho = ((uint32_t)r ^ negative) - negative;
        uint64_t before = 0; // amounts of the steps so far
#pragma GCC unroll 8
        for (uint32_t t = 0; t < N; t++) {
            const uint32_t k = N - 1 - t;
            const int32_t d = delta[k];
            const uint32_t active = 0u - (uint32_t)(rho > before);
            const uint32_t dSign = (uint32_t)(d >> 31);
            // sgn(d): all ones below 0, else the sign bit of -d (1 above 0).
            const uint32_t sign = dSign | ((0u - (uint32_t)d) >> 31);
            const uint32_t step = (sign ^ negative) - negative;
            const uint32_t changed = (uint32_t)c[k] + (step & active);
            c[k] = WrapCoefficients ? (int32_t)(int16_t)(uint16_t)changed : (int32_t)changed;
            if (t + 1 < N) {
                const uint32_t magnitude = ((uint32_t)d ^ dSign) - dSign;
                before += ((magnitude + round) >> s) * (t + 1);
            }
        }
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < N; k++)
        coefs[k] = (int16_t)c[k];
}

// The wrap of the coefficients to 16 bits is left out of the loop when none
// can leave that range during the channel.
template <uint32_t N>
void UnpredictOrder(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                    uint32_t width, uint32_t s) {
    if (!CoefficientsMayWrap(coefs, N, count))
        UnpredictUnrolled<N, false>(residuals, output, count, coefs, width, s);
    else
        UnpredictUnrolled<N, true>(residuals, output, count, coefs, width, s);
}

#if defined(ZELK_PREDICTOR_LANES)
// Orders 4 to 8 with every tap in a lane (predictor_lanes.h), for the
// channels that do not take the loop beside the entropy decoder.
template <uint32_t N, bool W, typename L>
__attribute__((always_inline)) inline void UnpredictLanes(const int32_t *residuals, int32_t *output,
                                                          int32_t count, int16_t *coefs,
                                                          uint32_t width, uint32_t s) {
    LanePredictor<N, W, L> predictor;
    LanePredictorBegin(&predictor, output, coefs, width, s);
    for (int32_t j = (int32_t)N + 1; j < count; j++)
        LanePredictorSample(&predictor, residuals + j, output + j);
    LanePredictorEnd(&predictor, coefs);
}

// The two forms; see predictor_lanes.h for why everything they run is
// always inlined into them.
template <uint32_t N, bool W>
ZELK_TARGET_SSE41 __attribute__((flatten)) void
UnpredictSse41(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
               uint32_t width, uint32_t s) {
    UnpredictLanes<N, W, LanesSse41<(N > 4)>>(residuals, output, count, coefs, width, s);
}

template <uint32_t N, bool W>
ZELK_TARGET_AVX2 __attribute__((flatten)) void
UnpredictAvx2(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
              uint32_t width, uint32_t s) {
    UnpredictLanes<N, W, LanesAvx2<(N > 4)>>(residuals, output, count, coefs, width, s);
}

template <uint32_t N, AlacVectorUnits Units>
void UnpredictVectorOrder(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                          uint32_t width, uint32_t s) {
    const bool wraps = CoefficientsMayWrap(coefs, N, count);
    if (Units == VectorUnitsAvx2) {
        if (wraps)
            UnpredictAvx2<N, true>(residuals, output, count, coefs, width, s);
        else
            UnpredictAvx2<N, false>(residuals, output, count, coefs, width, s);
    } else {
        if (wraps)
            UnpredictSse41<N, true>(residuals, output, count, coefs, width, s);
        else
            UnpredictSse41<N, false>(residuals, output, count, coefs, width, s);
    }
}

// True when the vector filter ran (samples order + 1 .. count - 1).
template <AlacVectorUnits Units>
bool UnpredictVector(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                     uint32_t order, uint32_t width, uint32_t s) {
    if (Units == VectorUnitsNone || !VectorFilterFits(order, width)) return false;
    // One filter per order from kVectorMinOrder to kVectorMaxOrder, which
    // VectorFilterFits has just checked.
    static void (*const kByOrder[])(const int32_t *, int32_t *, int32_t, int16_t *, uint32_t,
                                    uint32_t) = {
        UnpredictVectorOrder<4, Units>, UnpredictVectorOrder<5, Units>,
        UnpredictVectorOrder<6, Units>, UnpredictVectorOrder<7, Units>,
        UnpredictVectorOrder<8, Units>};
    static_assert(sizeof kByOrder / sizeof kByOrder[0] == kVectorMaxOrder - kVectorMinOrder + 1,
                  "one vector filter per order");
    kByOrder[order - kVectorMinOrder](residuals, output, count, coefs, width, s);
    return true;
}
#else
template <AlacVectorUnits>
bool UnpredictVector(const int32_t *, int32_t *, int32_t, int16_t *, uint32_t, uint32_t, uint32_t) {
    return false;
}
#endif

template <AlacVectorUnits Units>
void UnpredictChannelWith(const int32_t *residuals, int32_t *output, int32_t count,
                          int16_t *coefficients, uint32_t predictorOrder, uint32_t channelBits,
                          uint32_t denominatorShift) {
    if (count <= 0) return;
    // Widths of 32 and more keep the whole 32-bit value (a pair of 32-bit audio
    // is 33 bits wide); 0 is never passed (the payload refuses it) and is
    // treated like 32 rather than shifting by 32.
    const uint32_t shift = (channelBits == 0 || channelBits >= 32) ? 0 : 32 - channelBits;
    const uint32_t width = shift == 0 ? 32 : channelBits;
    const uint32_t s = denominatorShift & 31;
    const int32_t n = (int32_t)predictorOrder;

    output[0] = residuals[0];
    if (n == 0) {
        if (output != residuals)
            for (int32_t j = 1; j < count; j++)
                output[j] = residuals[j];
        return;
    }
    const int32_t warmUpEnd = (n >= 31 || n > count - 1) ? count - 1 : n;
    UnpredictWarmUp(residuals, output, warmUpEnd, shift);
    if (n >= 31 || count <= n + 1) return;

    if (UnpredictVector<Units>(residuals, output, count, coefficients, (uint32_t)n, width, s))
        return;
    // Orders 1 to 8 have a filter unrolled for their order; longer ones take
    // the general loop.
    static void (*const kByOrder[])(const int32_t *, int32_t *, int32_t, int16_t *, uint32_t,
                                    uint32_t) = {
        UnpredictOrder<1>, UnpredictOrder<2>, UnpredictOrder<3>, UnpredictOrder<4>,
        UnpredictOrder<5>, UnpredictOrder<6>, UnpredictOrder<7>, UnpredictOrder<8>};
    const int32_t unrolledOrders = int32_t(sizeof kByOrder / sizeof kByOrder[0]);
    if (n <= unrolledOrders)
        kByOrder[n - 1](residuals, output, count, coefficients, width, s);
    else
        UnpredictGeneral(residuals, output, count, coefficients, (uint32_t)n, shift, s);
}

} // namespace

UnpredictRoutine UnpredictChannelFor(AlacVectorUnits units) {
    return FormForUnits<UnpredictRoutine>(units, UnpredictChannelWith<VectorUnitsNone>,
                                          UnpredictChannelWith<VectorUnitsSse41>,
                                          UnpredictChannelWith<VectorUnitsAvx2>);
}
