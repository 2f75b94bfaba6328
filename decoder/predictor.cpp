// Adaptive FIR prediction decoder.
//
// All sums, differences and products wrap in 32 bits: they are done on
// uint32_t and read back as int32_t, so corrupt data cannot reach signed
// overflow. Coefficients wrap modulo 2^16 as int16_t.
#include "decoder/predictor.h"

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

// Outputs 1 .. last as running sums of the residuals, each sign-extended.
inline void RunningSum(const int32_t *residuals, int32_t *output, int32_t last, uint32_t shift) {
    int32_t previous = output[0];
    for (int32_t j = 1; j <= last; j++) {
        previous = SignExtend(Add(previous, residuals[j]), shift);
        output[j] = previous;
    }
}

// Coefficient adaptation for one sample, coefficients c[0..n-1] and the
// differences delta[0..n-1]. The coefficient of the oldest sample changes first;
// each step's test looks at the remainder of r in wrapping 32-bit arithmetic.
template <typename Coefficient>
inline void Adapt(Coefficient *c, const int32_t *delta, uint32_t n, int32_t r, uint32_t s) {
    if (r > 0) {
        int32_t l = 1;
        for (int32_t k = (int32_t)n - 1; k >= 0; k--, l++) {
            int32_t d = delta[k];
            int32_t sign = Sign(d);
            c[k] = (int16_t)(c[k] + sign);
            int32_t amount = Mul(Mul(sign, d) >> s, l);
            if (r <= amount) break;
            r = Sub(r, amount);
        }
    } else if (r < 0) {
        int32_t l = 1;
        for (int32_t k = (int32_t)n - 1; k >= 0; k--, l++) {
            int32_t d = delta[k];
            int32_t sign = Sign(d);
            c[k] = (int16_t)(c[k] - sign);
            r = Sub(r, Mul(Sub(0, Mul(sign, d)) >> s, l));
            if (r >= 0) break;
        }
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

// Orders 4 and 8: the coefficients in locals for the whole channel, the
// differences formed once per sample, the sum and the adaptation chain unrolled
// by the compiler (N is a constant). Same outputs and coefficients as the rule.
template <uint32_t N>
void UnpredictUnrolled(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefs,
                       uint32_t shift, uint32_t s) {
    const int32_t rounding = (int32_t)(1u << ((s - 1) & 31));
    int16_t c[N];
#pragma GCC unroll 8
    for (uint32_t k = 0; k < N; k++)
        c[k] = coefs[k];
    for (int32_t j = (int32_t)N + 1; j < count; j++) {
        const int32_t *history = output + j - (int32_t)N - 1;
        int32_t b = history[0];
        int32_t delta[N];
        int32_t sum = 0;
#pragma GCC unroll 8
        for (uint32_t k = 0; k < N; k++) {
            delta[k] = Sub(history[N - k], b);
            sum = Add(sum, Mul(c[k], delta[k]));
        }
        int32_t r = residuals[j];
        output[j] = SignExtend(Add(Add(b, Add(sum, rounding) >> s), r), shift);
        if (r > 0) {
            int32_t l = 1;
#pragma GCC unroll 8
            for (int32_t k = (int32_t)N - 1; k >= 0; k--, l++) {
                int32_t sign = Sign(delta[k]);
                c[k] = (int16_t)(c[k] + sign);
                int32_t amount = Mul(Mul(sign, delta[k]) >> s, l);
                if (r <= amount) break;
                r = Sub(r, amount);
            }
        } else if (r < 0) {
            int32_t l = 1;
#pragma GCC unroll 8
            for (int32_t k = (int32_t)N - 1; k >= 0; k--, l++) {
                int32_t sign = Sign(delta[k]);
                c[k] = (int16_t)(c[k] - sign);
                r = Sub(r, Mul(Sub(0, Mul(sign, delta[k])) >> s, l));
                if (r >= 0) break;
            }
        }
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < N; k++)
        coefs[k] = c[k];
}

} // namespace

void UnpredictChannel(const int32_t *residuals, int32_t *output, int32_t count,
                      int16_t *coefficients, uint32_t predictorOrder, uint32_t channelBits,
                      uint32_t denominatorShift) {
    if (count <= 0) return;
    // Widths of 32 and more keep the whole 32-bit value (a pair of 32-bit audio
    // is 33 bits wide); 0 is never passed (the payload refuses it) and is
    // treated like 32 rather than shifting by 32.
    const uint32_t shift = (channelBits == 0 || channelBits >= 32) ? 0 : 32 - channelBits;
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
    RunningSum(residuals, output, warmUpEnd, shift);
    if (n >= 31 || count <= n + 1) return;

    switch (n) {
    case 4:
        UnpredictUnrolled<4>(residuals, output, count, coefficients, shift, s);
        break;
    case 8:
        UnpredictUnrolled<8>(residuals, output, count, coefficients, shift, s);
        break;
    default:
        UnpredictGeneral(residuals, output, count, coefficients, (uint32_t)n, shift, s);
        break;
    }
}
