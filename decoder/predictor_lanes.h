// The prediction filter for orders 4 to 8 one sample at a time, every tap in
// one lane of an eight-lane vector: one 256-bit register with AVX2, two
// 128-bit halves with SSE4.1. The filter of a whole channel (UnpredictVector)
// and the loop that runs it beside the channel's entropy decoding
// (fused_channel.cpp) both drive this step; the limits are those of
// VectorFilterFits.
//
// Lane t holds tap t, the newest sample's in lane 0; the adaptation walks the
// taps from the oldest (lane N - 1) to the newest. Lanes N to 7 are unused,
// their differences 0 (masked, or the window holding b there) so that their
// products and coefficient steps are 0. Per sample the lanes form the
// differences d of the older taps, their products and sum (left in every
// lane), the newest tap's product added last (see LanePredictor for why), the
// new output, and the adaptation: the amounts |d| / 2^s (rounded down for
// r > 0, up for r < 0) times l, the tap's place in the walk (1 for the
// oldest), their sums before each tap in the walk, and the coefficients that
// change, c += sgn(d) sgn(r) in every lane whose sum before it is below |r|.
// VectorFilterFits explains why those sums fit signed lanes.
//
// How the two forms share one step: each lane type's operations carry their
// instruction set's target attribute, and the step and every loop around it
// are plain templates over the lane type, always inlined, down to a function
// with the target attribute (FusedAvx2, UnpredictSse41, ...). So no vector is
// ever passed to or from a function of another target: a function without
// the target that took or returned a 256-bit value would pass it in memory
// while the AVX2 operation expects it in a register, and always_inline holds
// in every build (flatten does not: GCC ignores it without optimisation, and
// the unoptimised sanitized build then computed garbage in the AVX2 form).
// Separate files built with each set's flags would not do: the inline
// functions they share with the portable code (the bit reader, the code word
// step) would be compiled once per set, and the linker keeps any one copy.
//
// Only for x86 builds; the caller tests ZELK_PREDICTOR_LANES.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)

#define ZELK_PREDICTOR_LANES 1
// The instruction sets of the two forms, as the functions that use them name
// them; the AVX2 form also takes the bit instructions the entropy decoder's
// loop uses beside it.
#define ZELK_TARGET_SSE41 __attribute__((target("sse4.1")))
#define ZELK_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt,movbe")))

#include <immintrin.h>

// Eight lanes as two SSE4.1 halves. High: lanes 4..7 are in use (N > 4);
// without them every operation leaves the high half alone.
template <bool High> struct LanesSse41 {
    __m128i lo, hi;
    // The window's unused lanes hold no particular value: their differences
    // are masked.
    static constexpr bool kUnusedLanesHoldTheOldest = false;

    static ZELK_TARGET_SSE41 inline LanesSse41 Load(const int32_t *p) {
        return {_mm_loadu_si128((const __m128i *)p), _mm_loadu_si128((const __m128i *)(p + 4))};
    }
    static ZELK_TARGET_SSE41 inline LanesSse41 Splat(int32_t x) {
        const __m128i v = _mm_set1_epi32(x);
        return {v, v};
    }
    // One value from memory in every lane.
    static ZELK_TARGET_SSE41 inline LanesSse41 SplatFrom(const int32_t *p) { return Splat(*p); }
    ZELK_TARGET_SSE41 inline void Store(int32_t *p) const {
        _mm_storeu_si128((__m128i *)p, lo);
        _mm_storeu_si128((__m128i *)(p + 4), hi);
    }
    ZELK_TARGET_SSE41 inline int32_t First() const { return _mm_cvtsi128_si32(lo); }
    // A shift count, the same for every lane.
    using Shift = __m128i;
    static ZELK_TARGET_SSE41 inline Shift Count(uint32_t n) {
        return _mm_cvtsi32_si128((int32_t)n);
    }

    friend ZELK_TARGET_SSE41 inline LanesSse41 Add(LanesSse41 a, LanesSse41 b) {
        return {_mm_add_epi32(a.lo, b.lo), High ? _mm_add_epi32(a.hi, b.hi) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 Sub(LanesSse41 a, LanesSse41 b) {
        return {_mm_sub_epi32(a.lo, b.lo), High ? _mm_sub_epi32(a.hi, b.hi) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 And(LanesSse41 a, LanesSse41 b) {
        return {_mm_and_si128(a.lo, b.lo), High ? _mm_and_si128(a.hi, b.hi) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 MulLow(LanesSse41 a, LanesSse41 b) {
        return {_mm_mullo_epi32(a.lo, b.lo), High ? _mm_mullo_epi32(a.hi, b.hi) : a.hi};
    }
    // a with the sign of b in every lane (0 where b is 0).
    friend ZELK_TARGET_SSE41 inline LanesSse41 Sign(LanesSse41 a, LanesSse41 b) {
        return {_mm_sign_epi32(a.lo, b.lo), High ? _mm_sign_epi32(a.hi, b.hi) : a.hi};
    }
    // All ones in the lanes where a > b, signed.
    friend ZELK_TARGET_SSE41 inline LanesSse41 Greater(LanesSse41 a, LanesSse41 b) {
        return {_mm_cmpgt_epi32(a.lo, b.lo), High ? _mm_cmpgt_epi32(a.hi, b.hi) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 Abs(LanesSse41 a) {
        return {_mm_abs_epi32(a.lo), High ? _mm_abs_epi32(a.hi) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 ShiftRight(LanesSse41 a, Shift n) {
        return {_mm_sra_epi32(a.lo, n), High ? _mm_sra_epi32(a.hi, n) : a.hi};
    }
    friend ZELK_TARGET_SSE41 inline LanesSse41 ShiftLeft(LanesSse41 a, Shift n) {
        return {_mm_sll_epi32(a.lo, n), High ? _mm_sll_epi32(a.hi, n) : a.hi};
    }
    // The low 16 bits, sign-extended.
    friend ZELK_TARGET_SSE41 inline LanesSse41 Wrap16(LanesSse41 a) {
        return {_mm_srai_epi32(_mm_slli_epi32(a.lo, 16), 16),
                High ? _mm_srai_epi32(_mm_slli_epi32(a.hi, 16), 16) : a.hi};
    }
    // The sum of all lanes, in every lane.
    friend ZELK_TARGET_SSE41 inline LanesSse41 SumInEveryLane(LanesSse41 a) {
        __m128i v = High ? _mm_add_epi32(a.lo, a.hi) : a.lo;
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
        return {v, v};
    }
    // Lane t: the sum of lanes t + 1 .. 7.
    friend ZELK_TARGET_SSE41 inline LanesSse41 SumsAfter(LanesSse41 a) {
        __m128i hi = a.hi;
        if (High) {
            hi = _mm_add_epi32(a.hi, _mm_srli_si128(a.hi, 4));
            hi = _mm_add_epi32(hi, _mm_srli_si128(hi, 8));
        }
        __m128i lo = _mm_add_epi32(a.lo, _mm_srli_si128(a.lo, 4));
        lo = _mm_add_epi32(lo, _mm_srli_si128(lo, 8));
        if (!High) return {_mm_sub_epi32(lo, a.lo), a.hi};
        lo = _mm_add_epi32(lo, _mm_shuffle_epi32(hi, 0));
        return {_mm_sub_epi32(lo, a.lo), _mm_sub_epi32(hi, a.hi)};
    }
    // Lane 0 in every lane of the low half (the only half the output is
    // taken from).
    friend ZELK_TARGET_SSE41 inline LanesSse41 SplatFirst(LanesSse41 a) {
        return {_mm_shuffle_epi32(a.lo, 0), a.hi};
    }
    // a with lane Lane taken from x.
    template <uint32_t Lane>
    static ZELK_TARGET_SSE41 inline LanesSse41 BlendLane(LanesSse41 a, LanesSse41 x) {
        constexpr int kWords = 3 << (2 * (Lane & 3)); // 16-bit words of the lane in its half
        if (Lane < 4) return {_mm_blend_epi16(a.lo, x.lo, kWords), a.hi};
        return {a.lo, _mm_blend_epi16(a.hi, x.hi, kWords)};
    }
    // Lane t takes lane t - 1 for 2 <= t <= Last, lane 0 takes lane Last;
    // lane 1 and the lanes after Last are left unspecified.
    template <uint32_t Last> static ZELK_TARGET_SSE41 inline LanesSse41 MoveUp(LanesSse41 a) {
        const __m128i last = _mm_shuffle_epi32(Last < 4 ? a.lo : a.hi, (int)(Last & 3) * 0x55);
        const __m128i lo = _mm_blend_epi16(_mm_slli_si128(a.lo, 4), last, 3);
        if (!High) return {lo, a.hi};
        return {lo, _mm_alignr_epi8(a.hi, a.lo, 12)};
    }
};

// Eight lanes in one AVX2 register.
template <bool High> struct LanesAvx2 {
    __m256i v;
    // MoveUp fills the unused lanes with the oldest sample of the window,
    // which is the next sample's b: their differences are 0 without a mask.
    static constexpr bool kUnusedLanesHoldTheOldest = true;

    static ZELK_TARGET_AVX2 inline LanesAvx2 Load(const int32_t *p) {
        return {_mm256_loadu_si256((const __m256i *)p)};
    }
    static ZELK_TARGET_AVX2 inline LanesAvx2 Splat(int32_t x) { return {_mm256_set1_epi32(x)}; }
    static ZELK_TARGET_AVX2 inline LanesAvx2 SplatFrom(const int32_t *p) {
        return {_mm256_broadcastd_epi32(_mm_cvtsi32_si128(*p))};
    }
    ZELK_TARGET_AVX2 inline void Store(int32_t *p) const { _mm256_storeu_si256((__m256i *)p, v); }
    ZELK_TARGET_AVX2 inline int32_t First() const {
        return _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
    }
    // Shift counts in every lane: the shifts by a count per lane take one
    // cycle on AMD cores, those by one count in a register two.
    using Shift = LanesAvx2;
    static ZELK_TARGET_AVX2 inline Shift Count(uint32_t n) { return Splat((int32_t)n); }

    friend ZELK_TARGET_AVX2 inline LanesAvx2 Add(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_add_epi32(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 Sub(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_sub_epi32(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 And(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_and_si256(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 MulLow(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_mullo_epi32(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 Sign(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_sign_epi32(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 Greater(LanesAvx2 a, LanesAvx2 b) {
        return {_mm256_cmpgt_epi32(a.v, b.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 Abs(LanesAvx2 a) { return {_mm256_abs_epi32(a.v)}; }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 ShiftRight(LanesAvx2 a, Shift n) {
        return {_mm256_srav_epi32(a.v, n.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 ShiftLeft(LanesAvx2 a, Shift n) {
        return {_mm256_sllv_epi32(a.v, n.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 Wrap16(LanesAvx2 a) {
        return {_mm256_srai_epi32(_mm256_slli_epi32(a.v, 16), 16)};
    }
    // The sum of all lanes in every lane (without High: of lanes 0..3 in
    // lanes 0..3, the only ones used then).
    friend ZELK_TARGET_AVX2 inline LanesAvx2 SumInEveryLane(LanesAvx2 a) {
        __m256i v = a.v;
        if (High) v = _mm256_add_epi32(v, _mm256_permute2x128_si256(v, v, 0x01));
        // Shuffles and adds rather than two horizontal adds: two instructions
        // more, but a horizontal add is several operations on AMD cores, and
        // the fused loop runs short of operations per cycle before it runs
        // short of anything else (about 5 % faster on Zen 4).
        v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0x4e));
        return {_mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0xb1))};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 SumsAfter(LanesAvx2 a) {
        __m256i v = _mm256_add_epi32(a.v, _mm256_srli_si256(a.v, 4));
        v = _mm256_add_epi32(v, _mm256_srli_si256(v, 8));
        if (High) {
            // The high half's total into every lane of the low half.
            const __m256i total = _mm256_shuffle_epi32(v, 0x00);
            v = _mm256_add_epi32(v, _mm256_permute2x128_si256(total, total, 0x81));
        }
        return {_mm256_sub_epi32(v, a.v)};
    }
    friend ZELK_TARGET_AVX2 inline LanesAvx2 SplatFirst(LanesAvx2 a) {
        return {_mm256_shuffle_epi32(a.v, 0)};
    }
    template <uint32_t Lane>
    static ZELK_TARGET_AVX2 inline LanesAvx2 BlendLane(LanesAvx2 a, LanesAvx2 x) {
        return {_mm256_blend_epi32(a.v, x.v, 1 << Lane)};
    }
    // The lanes after Last take lane Last as well, which becomes lane 0.
    template <uint32_t Last> static ZELK_TARGET_AVX2 inline LanesAvx2 MoveUp(LanesAvx2 a) {
        const __m256i next = _mm256_setr_epi32(Last, 0, 2 <= Last ? 1 : Last, 3 <= Last ? 2 : Last,
                                               4 <= Last ? 3 : Last, 5 <= Last ? 4 : Last,
                                               6 <= Last ? 5 : Last, 7 <= Last ? 6 : Last);
        return {_mm256_permutevar8x32_epi32(a.v, next)};
    }
};

// The filter's state for order N; L is one of the lane types above, W whether
// the coefficients may leave 16 bits during the channel (then every step
// wraps them).
//
// The newest sample stays out of the window until the next sample: lane 0,
// the newest tap's, holds b there, so that its difference is 0 and the
// window's products, their sum and the adaptation's amounts wait only for the
// sample before the newest. The newest tap's product is added after the sum,
// formed in the whole low half (its coefficient spread by an in-half
// shuffle), so the output is right in lanes 0 to 3: it is stored from lane 0,
// and the newest sample joins the window in lane 1 by a blend after the
// window's move, which keeps the move's permute off the path from one output
// to the next window. The chain from one output to the next is then the
// difference, the product, an add, the shift, the add of b + r and the sign
// extension (9 cycles on Zen 4, against 22 through the horizontal sum). The
// newest sample enters the adaptation only through sgn(d) of its own tap (its
// amount is never summed: its tap is the last the walk reaches), which a blend
// puts in lane 0.
template <uint32_t N, bool W, typename L> struct LanePredictor {
    L window;                // lane t >= 1: output[j - 1 - t] for the next sample j; lane 0 and
                             // lanes N on: its b (SSE4.1: lanes N on unspecified)
    L newest;                // output[j - 1] in lanes 0 to 3; the other lanes unspecified
    L coefficients;          // lane t: c_t, the newest tap's in lane 0; 0 in the unused lanes
    L used;                  // all ones in lanes 0 .. N - 1
    L multipliers;           // lane t: N - t, the tap's place in the walk from the oldest
    L rounding;              // 2^(s - 1), and 2^31 for s = 0 as the rule has it
    typename L::Shift s;     // the denominator shift
    typename L::Shift spare; // 32 - width: the sign extension's shift
};

// Loads the state for sample N + 1; output[0 .. N] are the warm-up samples.
template <uint32_t N, bool W, typename L>
__attribute__((always_inline)) inline void
LanePredictorBegin(LanePredictor<N, W, L> *p, const int32_t *output, const int16_t *coefs,
                   uint32_t width, uint32_t s) {
    int32_t lanes[8];
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t < N ? coefs[t] : 0;
    p->coefficients = L::Load(lanes);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t >= 1 && t < N ? output[N - t] : output[0];
    p->window = L::Load(lanes);
    p->newest = L::Splat(output[N]);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t < N ? -1 : 0;
    p->used = L::Load(lanes);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = (int32_t)N - (int32_t)t;
    p->multipliers = L::Load(lanes);
    p->rounding = L::Splat((int32_t)(1u << ((s - 1) & 31)));
    p->s = L::Count(s);
    p->spare = L::Count(32 - width);
}

// One sample (index N + 1 or more): out points at its place in the output,
// where out[-N - 1 .. -1] hold the samples before it, and residual at its
// residual; they may be the same.
template <uint32_t N, bool W, typename L>
__attribute__((always_inline)) inline void
LanePredictorSample(LanePredictor<N, W, L> *p, const int32_t *residual, int32_t *out) {
    const L b = L::SplatFrom(out - (int32_t)N - 1);
    const L r = L::SplatFrom(residual);
    // d without the newest sample (0 in lane 0), all with it.
    L d = Sub(p->window, b);
    // Order 4 uses no lane of the high half and order 8 every lane.
    if (N != 4 && N != 8 && !L::kUnusedLanesHoldTheOldest) d = And(d, p->used);
    const L newest = Sub(p->newest, b);
    const L all = L::template BlendLane<0>(d, newest);

    // x = sext_w(b + ((S + R) >> s) + r)
    const L older = Add(SumInEveryLane(MulLow(p->coefficients, d)), p->rounding);
    const L sum = Add(older, MulLow(SplatFirst(p->coefficients), newest));
    L x = Add(ShiftRight(sum, p->s), Add(b, r));
    x = ShiftRight(ShiftLeft(x, p->spare), p->spare);
    *out = x.First();

    // Amounts: sgn(r) |d| shifted arithmetically is floor(|d| / 2^s) for
    // r > 0 and -ceil(|d| / 2^s) for r < 0 (0 for r = 0, which changes
    // nothing in any case), times the multiplier. The walk goes from the
    // oldest tap (lane N - 1) to the newest (lane 0), so the sum before a tap
    // is that of the lanes after it.
    const L amounts = MulLow(Abs(ShiftRight(Sign(Abs(d), r), p->s)), p->multipliers);
    const L active = Greater(Abs(r), SumsAfter(amounts));
    // sign(active, sign(d, r)) is -sgn(d) sgn(r) in the active lanes, else 0;
    // active last, since it comes last.
    L c = Sub(p->coefficients, Sign(active, Sign(all, r)));
    if (W) c = Wrap16(c);
    p->coefficients = c;
    p->window = L::template BlendLane<1>(L::template MoveUp<N - 1>(p->window), p->newest);
    p->newest = x;
}

// Stores the adapted coefficients back.
template <uint32_t N, bool W, typename L>
__attribute__((always_inline)) inline void LanePredictorEnd(const LanePredictor<N, W, L> *p,
                                                            int16_t *coefs) {
    int32_t lanes[8];
    p->coefficients.Store(lanes);
    for (uint32_t t = 0; t < N; t++)
        coefs[t] = (int16_t)lanes[t];
}

#endif
