// The prediction filter for orders 4 to 8 one sample at a time, every tap in
// one lane of an eight-lane vector: one 256-bit register with AVX2, two
// 128-bit halves with SSE4.1. The filter of a whole channel (UnpredictVector)
// and the loop that runs it beside the channel's entropy decoding
// (fused_channel.cpp) both drive this step; the limits are those of
// VectorFilterFits.
//
// Lane t holds tap k = N - 1 - t, the oldest sample first, which is the order
// in which the adaptation walks the taps; lanes N to 7 are unused, their
// differences masked to 0 so that their products and coefficient steps are 0.
// Per sample the lanes form the differences d of the older taps, their
// products and sum (left in every lane), the newest tap's product added last
// (see LanePredictor for why), the new output, and the adaptation: the amounts
// |d| / 2^s (rounded down for r > 0, up for r < 0) times l = t + 1, their sums
// before each lane, and the coefficients that change, c += sgn(d) sgn(r) in
// every lane t whose sum before it is below |r|. VectorFilterFits explains why
// those sums fit signed lanes.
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
    // Lane t: the sum of lanes 0 .. t - 1.
    friend ZELK_TARGET_SSE41 inline LanesSse41 SumsBefore(LanesSse41 a) {
        __m128i lo = _mm_add_epi32(a.lo, _mm_slli_si128(a.lo, 4));
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 8));
        if (!High) return {_mm_sub_epi32(lo, a.lo), a.hi};
        __m128i hi = _mm_add_epi32(a.hi, _mm_slli_si128(a.hi, 4));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 8));
        hi = _mm_add_epi32(hi, _mm_shuffle_epi32(lo, 0xff));
        return {_mm_sub_epi32(lo, a.lo), _mm_sub_epi32(hi, a.hi)};
    }
    // a with lane Last taken from x.
    template <uint32_t Last>
    static ZELK_TARGET_SSE41 inline LanesSse41 BlendLane(LanesSse41 a, LanesSse41 x) {
        constexpr int kWords = 3 << (2 * (Last & 3)); // 16-bit words of lane Last in its half
        if (Last < 4) return {_mm_blend_epi16(a.lo, x.lo, kWords), a.hi};
        return {a.lo, _mm_blend_epi16(a.hi, x.hi, kWords)};
    }
    // Lane t takes lane t + 1 for t < Last, lane Last takes lane 0.
    template <uint32_t Last> static ZELK_TARGET_SSE41 inline LanesSse41 MoveOn(LanesSse41 a) {
        const LanesSse41 first = {_mm_shuffle_epi32(a.lo, 0), _mm_shuffle_epi32(a.lo, 0)};
        if (Last < 4) return BlendLane<Last>({_mm_srli_si128(a.lo, 4), a.hi}, first);
        return BlendLane<Last>({_mm_alignr_epi8(a.hi, a.lo, 4), _mm_srli_si128(a.hi, 4)}, first);
    }
    template <uint32_t Lane> ZELK_TARGET_SSE41 inline int32_t Get() const {
        return _mm_extract_epi32(Lane < 4 ? lo : hi, Lane & 3);
    }
};

// Eight lanes in one AVX2 register.
template <bool High> struct LanesAvx2 {
    __m256i v;
    // MoveOn fills the unused lanes with the oldest sample of the window,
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
    friend ZELK_TARGET_AVX2 inline LanesAvx2 SumsBefore(LanesAvx2 a) {
        __m256i v = _mm256_add_epi32(a.v, _mm256_slli_si256(a.v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        if (High) {
            // The low half's total into every lane of the high half.
            const __m256i total = _mm256_shuffle_epi32(v, 0xff);
            v = _mm256_add_epi32(v, _mm256_permute2x128_si256(total, total, 0x08));
        }
        return {_mm256_sub_epi32(v, a.v)};
    }
    template <uint32_t Last>
    static ZELK_TARGET_AVX2 inline LanesAvx2 BlendLane(LanesAvx2 a, LanesAvx2 x) {
        return {_mm256_blend_epi32(a.v, x.v, 1 << Last)};
    }
    // Lanes from Last on take lane 0.
    template <uint32_t Last> static ZELK_TARGET_AVX2 inline LanesAvx2 MoveOn(LanesAvx2 a) {
        const __m256i next = _mm256_setr_epi32(0 < Last ? 1 : 0, 1 < Last ? 2 : 0, 2 < Last ? 3 : 0,
                                               3 < Last ? 4 : 0, 4 < Last ? 5 : 0, 5 < Last ? 6 : 0,
                                               6 < Last ? 7 : 0, 0);
        return {_mm256_permutevar8x32_epi32(a.v, next)};
    }
    // Lane Lane's value in every lane of its half of the register.
    template <uint32_t Lane> static ZELK_TARGET_AVX2 inline LanesAvx2 SplatInHalf(LanesAvx2 a) {
        return {_mm256_shuffle_epi32(a.v, (int)(Lane & 3) * 0x55)};
    }
    template <uint32_t Lane> ZELK_TARGET_AVX2 inline int32_t Get() const {
        const __m128i half = Lane < 4 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
        return Lane & 3 ? _mm_extract_epi32(half, Lane & 3) : _mm_cvtsi128_si32(half);
    }
};

// The filter's state for order N; L is one of the lane types above, W whether
// the coefficients may leave 16 bits during the channel (then every step
// wraps them).
//
// The newest sample stays out of the window until the next sample: lane
// N - 1, the newest tap's, holds b there, so that its difference is 0 and the
// window's products, their sum and the adaptation's amounts wait only for the
// sample before the newest. The newest tap's product is added after the sum,
// so the chain from one output to the next is the difference, the product, an
// add, the shift, the add of b + r and the sign extension (9 cycles on Zen 4,
// against 22 through the horizontal sum). The newest sample enters the
// adaptation only through sgn(d) of its own tap (its amount is never summed:
// its tap is the last), which a blend puts in lane N - 1.
template <uint32_t N, bool W, typename L> struct LanePredictor {
    L window;       // lane t < N - 1: output[j - N + t] for the next sample j; lane N - 1 on: its b
    L newest;       // output[j - 1] in lane N - 1 (and in its whole half when the
                    // newest joins the window after the move); the other lanes unspecified
    L coefficients; // lane t: c_(N-1-t); 0 in the unused lanes
    L used;         // all ones in lanes 0 .. N - 1
    L multipliers;  // lane t: t + 1
    L rounding;     // 2^(s - 1), and 2^31 for s = 0 as the rule has it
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
        lanes[t] = t < N ? coefs[N - 1 - t] : 0;
    p->coefficients = L::Load(lanes);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t < N - 1 ? output[1 + t] : output[0];
    p->window = L::Load(lanes);
    p->newest = L::Splat(output[N]);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = t < N ? -1 : 0;
    p->used = L::Load(lanes);
    for (uint32_t t = 0; t < 8; t++)
        lanes[t] = (int32_t)t + 1;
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
    // With AVX2 and N != 5, lanes N - 2 and N - 1 lie in one half of the
    // register: the newest tap's product is formed in that whole half (its
    // coefficient spread by an in-half shuffle), so the output is right in
    // lane N - 2 as well, and the newest sample joins the window by a blend
    // after the move rather than before it, which takes the move's permute
    // (4 cycles on AMD cores) off the path from one output to the window of
    // the next sample. Otherwise the output is right in lane N - 1 only.
    constexpr bool kJoinAfterMove = L::kUnusedLanesHoldTheOldest && N != 5;
    const L b = L::SplatFrom(out - (int32_t)N - 1);
    const L r = L::SplatFrom(residual);
    // d without the newest sample (0 in lane N - 1), all with it.
    L d = Sub(p->window, b);
    // Order 4 uses no lane of the high half and order 8 every lane.
    if (N != 4 && N != 8 && !L::kUnusedLanesHoldTheOldest) d = And(d, p->used);
    L all, sum;
    const L older = Add(SumInEveryLane(MulLow(p->coefficients, d)), p->rounding);
    if constexpr (kJoinAfterMove) {
        const L newest = Sub(p->newest, b);
        all = L::template BlendLane<N - 1>(d, newest);
        sum = Add(older, MulLow(L::template SplatInHalf<N - 1>(p->coefficients), newest));
    } else {
        p->window = L::template BlendLane<N - 1>(p->window, p->newest);
        all = Sub(p->window, b);
        sum = Add(older, MulLow(p->coefficients, all));
    }
    // x = sext_w(b + ((S + R) >> s) + r)
    L x = Add(ShiftRight(sum, p->s), Add(b, r));
    x = ShiftRight(ShiftLeft(x, p->spare), p->spare);
    // With the join after the move the output is right in the whole half of
    // lane N - 1 (by the same argument, from the first sample on), and its
    // first lane is the cheaper to store.
    *out = x.template Get < kJoinAfterMove ? (N - 1) & 4 : N - 1 > ();

    // Amounts: sgn(r) |d| shifted arithmetically is floor(|d| / 2^s) for
    // r > 0 and -ceil(|d| / 2^s) for r < 0 (0 for r = 0, which changes
    // nothing in any case), times the multiplier. The newest tap's is never
    // summed (it is the last).
    const L amounts = MulLow(Abs(ShiftRight(Sign(Abs(d), r), p->s)), p->multipliers);
    const L active = Greater(Abs(r), SumsBefore(amounts));
    // sign(active, sign(d, r)) is -sgn(d) sgn(r) in the active lanes, else 0;
    // active last, since it comes last.
    L c = Sub(p->coefficients, Sign(active, Sign(all, r)));
    if (W) c = Wrap16(c);
    p->coefficients = c;
    if constexpr (kJoinAfterMove)
        p->window = L::template BlendLane<N - 2>(L::template MoveOn<N - 2>(p->window), p->newest);
    else
        p->window = L::template MoveOn<N - 1>(p->window);
    p->newest = x;
}

// Stores the adapted coefficients back.
template <uint32_t N, bool W, typename L>
__attribute__((always_inline)) inline void LanePredictorEnd(const LanePredictor<N, W, L> *p,
                                                            int16_t *coefs) {
    int32_t lanes[8];
    p->coefficients.Store(lanes);
    for (uint32_t t = 0; t < N; t++)
        coefs[N - 1 - t] = (int16_t)lanes[t];
}

#endif
