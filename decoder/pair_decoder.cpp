// Channel pairs with the first channel's prediction and the second channel's
// entropy decoding in one loop.
//
// Both are serial chains bound by latency (each output feeds the next sum and
// the coefficient adaptation; each residual's value feeds the history that
// picks the next code's parameter), and neither depends on the other: the
// first channel's residuals are all decoded before its prediction starts, and
// the second channel's residuals only depend on the bits. One pass of the loop
// takes one sample of the first and one code word of the second, so the
// processor works on both chains at once instead of leaving much of the core
// idle on each in turn. Everything else - the first channel's residuals, the
// second channel's running sum and prediction - stays as in the one channel
// after the other order, and the results are the same.
#include "decoder/pair_decoder.h"

#include "decoder/predictor.h"
#include "decoder/predictor_step.h"
#include "decoder/rice_step.h"

#if defined(ZELK_PREDICTOR_STEP)

namespace {

// Samples 0 .. order of the first channel: the first residual, then running
// sums sign-extended to the width (below 32 here), as the filter's warm-up.
inline void WarmUp(const int32_t *residuals, int32_t *output, uint32_t order, uint32_t width) {
    const uint32_t shift = 32 - width;
    int32_t previous = residuals[0];
    output[0] = previous;
    for (uint32_t j = 1; j <= order; j++) {
        previous = (int32_t)(((uint32_t)previous + (uint32_t)residuals[j]) << shift) >> shift;
        output[j] = previous;
    }
}

// The first channel's samples order + 1 .. count - 1 from residuals into
// samples, interleaved with the second channel's code words from the cursor
// into second. On a failure in the second channel the rest of the first
// channel is not computed: the packet is refused as a whole.
template <uint32_t N, bool W>
ZELK_STEP_SSE41 inline __attribute__((always_inline)) int
InterleaveBody(const int32_t *residuals, int32_t *samples, int16_t *coefs, uint32_t width,
               uint32_t s, RiceCursor *cursor, int32_t *second) {
    PredictorStep<N, W> predictor;
    PredictorStepBegin(&predictor, samples, coefs, width, s);
    RiceCursor rice = *cursor;
    const int32_t count = (int32_t)rice.count;
    int32_t j = (int32_t)N + 1;
    int status = AlacStatusOk;
    while (j < count && rice.next < rice.count) {
        PredictorStepSample(&predictor, residuals, samples, j);
        j++;
        status = RiceCursorStep(&rice, second);
        if (status != AlacStatusOk) break;
    }
    // One of the two is done here; the other finishes alone: usually the
    // second channel's last order + 1 code words, or the first channel's
    // samples when zero runs ended the second channel early.
    while (status == AlacStatusOk && rice.next < rice.count)
        status = RiceCursorStep(&rice, second);
    if (status == AlacStatusOk)
        for (; j < count; j++)
            PredictorStepSample(&predictor, residuals, samples, j);
    PredictorStepEnd(&predictor, coefs);
    *cursor = rice;
    return status;
}

// The loop as SSE4.1 code, and as AVX2 code with BMI and BMI2 where the
// processor has them. Interleaved, the two chains no longer leave the core
// idle and what limits the loop is how many instructions it can issue; the
// three-operand vector forms and the shifts that need no count register take
// out most of the register copies, and only with them does the interleaving
// pay off clearly.
template <uint32_t N, bool W>
ZELK_STEP_SSE41 int Interleave(const int32_t *residuals, int32_t *samples, int16_t *coefs,
                               uint32_t width, uint32_t s, RiceCursor *cursor, int32_t *second) {
    return InterleaveBody<N, W>(residuals, samples, coefs, width, s, cursor, second);
}

template <uint32_t N, bool W>
__attribute__((target("avx2,bmi,bmi2"))) int
InterleaveAvx2(const int32_t *residuals, int32_t *samples, int16_t *coefs, uint32_t width,
               uint32_t s, RiceCursor *cursor, int32_t *second) {
    return InterleaveBody<N, W>(residuals, samples, coefs, width, s, cursor, second);
}

// Coefficients move by at most 1 per sample; when none can leave the 16-bit
// range during the channel, the wrap to 16 bits is left out of the loop.
template <uint32_t N>
int InterleaveOrder(const int32_t *residuals, int32_t *samples, int16_t *coefs, uint32_t width,
                    uint32_t s, RiceCursor *cursor, int32_t *second, int avx2) {
    int32_t largest = 0;
    for (uint32_t k = 0; k < N; k++) {
        int32_t magnitude = coefs[k] < 0 ? -(int32_t)coefs[k] : coefs[k];
        if (magnitude > largest) largest = magnitude;
    }
    const bool wraps = (int64_t)largest + cursor->count > 32767;
    if (avx2)
        return wraps
                   ? InterleaveAvx2<N, true>(residuals, samples, coefs, width, s, cursor, second)
                   : InterleaveAvx2<N, false>(residuals, samples, coefs, width, s, cursor, second);
    return wraps ? Interleave<N, true>(residuals, samples, coefs, width, s, cursor, second)
                 : Interleave<N, false>(residuals, samples, coefs, width, s, cursor, second);
}

} // namespace

int PairDecodesInterleaved(const ChannelHeader *first, uint32_t width, uint32_t count) {
    if (first == nullptr || first->mode != 0) return 0;
    if (first->predictorOrder < 4 || first->predictorOrder > 8) return 0;
    if (width < 1 || width > 27 || count <= (uint32_t)first->predictorOrder + 1) return 0;
    return __builtin_cpu_supports("sse4.1") ? 1 : 0;
}

int PairLoopAvx2Usable(void) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

int DecodePairInterleaved(AlacDecoder *decoder, BitReader *reader, ChannelHeader *headers,
                          const RiceParams *params, uint32_t count, uint32_t width) {
    return DecodePairInterleavedAs(decoder, reader, headers, params, count, width,
                                   PairLoopAvx2Usable());
}

int DecodePairInterleavedAs(AlacDecoder *decoder, BitReader *reader, ChannelHeader *headers,
                            const RiceParams *params, uint32_t count, uint32_t width, int avx2) {
    if (decoder == nullptr || reader == nullptr || headers == nullptr || params == nullptr ||
        !PairDecodesInterleaved(&headers[0], width, count) ||
        count > decoder->config.samplesPerFrame || (avx2 && !PairLoopAvx2Usable()))
        return AlacStatusInvalid;
    int32_t *residuals = decoder->residualBuffer;
    int32_t *samples = decoder->bufferU;
    int32_t *second = decoder->bufferV;
    ChannelHeader *first = &headers[0];
    uint32_t bitsUsed;
    int status = DecodeRiceResiduals(&params[0], reader, residuals, count, width, &bitsUsed);
    if (status != AlacStatusOk) return status;

    WarmUp(residuals, samples, first->predictorOrder, width);
    RiceCursor cursor;
    RiceCursorBegin(&cursor, &params[1], reader, count, width);
    const uint32_t s = first->denominatorShift & 31;
    int16_t *coefs = first->coefficients;
    switch (first->predictorOrder) {
    case 4:
        status = InterleaveOrder<4>(residuals, samples, coefs, width, s, &cursor, second, avx2);
        break;
    case 5:
        status = InterleaveOrder<5>(residuals, samples, coefs, width, s, &cursor, second, avx2);
        break;
    case 6:
        status = InterleaveOrder<6>(residuals, samples, coefs, width, s, &cursor, second, avx2);
        break;
    case 7:
        status = InterleaveOrder<7>(residuals, samples, coefs, width, s, &cursor, second, avx2);
        break;
    default:
        status = InterleaveOrder<8>(residuals, samples, coefs, width, s, &cursor, second, avx2);
        break;
    }
    status = RiceCursorEnd(&cursor, reader, status, &bitsUsed);
    if (status != AlacStatusOk) return status;

    // The second channel in place: the running-sum pass and the filter both
    // accept their output as their input.
    ChannelHeader *other = &headers[1];
    if (other->mode != 0) UnpredictChannel(second, second, (int32_t)count, nullptr, 31, width, 0);
    UnpredictChannel(second, second, (int32_t)count, other->coefficients, other->predictorOrder,
                     width, other->denominatorShift);
    return AlacStatusOk;
}

#else

int PairDecodesInterleaved(const ChannelHeader *, uint32_t, uint32_t) {
    return 0;
}

int DecodePairInterleaved(AlacDecoder *, BitReader *, ChannelHeader *, const RiceParams *, uint32_t,
                          uint32_t) {
    return AlacStatusInvalid;
}

int PairLoopAvx2Usable(void) {
    return 0;
}

int DecodePairInterleavedAs(AlacDecoder *, BitReader *, ChannelHeader *, const RiceParams *,
                            uint32_t, uint32_t, int) {
    return AlacStatusInvalid;
}

#endif
