// One channel's entropy decoding and prediction in one loop.
//
// Both are serial chains: each residual's value feeds the history that picks
// the next code's parameter, and each predicted sample feeds the next sum and
// the coefficient adaptation. Run one after the other, each leaves much of the
// core idle. The filter needs residual j only when it predicts sample j, so
// one pass of the loop decodes a code word (or a zero run) and predicts the
// sample one behind the decoder, and the processor works on both chains at
// once. The residuals are written where the samples go; the filter reads
// residual j just before it overwrites it with sample j, and the decoder only
// writes ahead of it.
//
// The loop has an SSE4.1 form and an AVX2 form with BMI and BMI2. Interleaved,
// the chains no longer limit the loop, the number of instructions does; the
// three-operand vector forms and the shifts that need no count register take
// out most of the register copies, and only with them does the interleaving
// pay off clearly.
#include "decoder/fused_channel.h"

#include "decoder/alac_decoder.h"
#include "decoder/predictor.h"
#include "decoder/predictor_step.h"
#include "decoder/rice_step.h"

#if defined(ZELK_PREDICTOR_STEP)

namespace {

// Samples 1 .. order in place: running sums of the residuals sign-extended to
// the width (below 32 here), the filter's warm-up. Sample 0 is residual 0.
inline void WarmUp(int32_t *samples, uint32_t order, uint32_t width) {
    const uint32_t shift = 32 - width;
    int32_t previous = samples[0];
    for (uint32_t j = 1; j <= order; j++) {
        previous = (int32_t)(((uint32_t)previous + (uint32_t)samples[j]) << shift) >> shift;
        samples[j] = previous;
    }
}

// The loop. On a failure of the entropy decoder the rest of the filter is not
// run: the packet is refused as a whole.
template <uint32_t N, bool W>
ZELK_STEP_SSE41 inline __attribute__((always_inline)) int
FusedBody(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width, uint32_t s) {
    RiceCursor rice = *cursor;
    int status = AlacStatusOk;
    // Residuals 0 .. N for the warm-up (count > N + 1, so none of them ends
    // the channel).
    while (status == AlacStatusOk && rice.next <= N)
        status = RiceCursorStep(&rice, samples);
    if (status != AlacStatusOk) {
        *cursor = rice;
        return status;
    }
    WarmUp(samples, N, width);
    PredictorStep<N, W> predictor;
    PredictorStepBegin(&predictor, samples, coefs, width, s);
    // rice.next > j holds throughout: every step of the decoder writes at
    // least one residual, and the filter moves on by one.
    int32_t j = (int32_t)N + 1;
    while (rice.next < rice.count) {
        status = RiceCursorStep(&rice, samples);
        if (status != AlacStatusOk) break;
        PredictorStepSample(&predictor, samples, samples, j);
        j++;
    }
    if (status == AlacStatusOk)
        for (const int32_t count = (int32_t)rice.count; j < count; j++)
            PredictorStepSample(&predictor, samples, samples, j);
    PredictorStepEnd(&predictor, coefs);
    *cursor = rice;
    return status;
}

template <uint32_t N, bool W>
ZELK_STEP_SSE41 int Fused(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width,
                          uint32_t s) {
    return FusedBody<N, W>(cursor, samples, coefs, width, s);
}

template <uint32_t N, bool W>
__attribute__((target("avx2,bmi,bmi2"))) int FusedAvx2(RiceCursor *cursor, int32_t *samples,
                                                       int16_t *coefs, uint32_t width, uint32_t s) {
    return FusedBody<N, W>(cursor, samples, coefs, width, s);
}

// The wrap of the coefficients to 16 bits is left out of the loop when none
// can leave that range during the channel.
template <uint32_t N>
int FusedOrder(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width, uint32_t s,
               int avx2) {
    const bool wraps = CoefficientsMayWrap(coefs, N, cursor->count);
    if (avx2)
        return wraps ? FusedAvx2<N, true>(cursor, samples, coefs, width, s)
                     : FusedAvx2<N, false>(cursor, samples, coefs, width, s);
    return wraps ? Fused<N, true>(cursor, samples, coefs, width, s)
                 : Fused<N, false>(cursor, samples, coefs, width, s);
}

} // namespace

int ChannelDecodesFused(const ChannelHeader *header, uint32_t width, uint32_t count) {
    if (header == nullptr || header->mode != 0) return 0;
    if (header->predictorOrder < 4 || header->predictorOrder > 8) return 0;
    if (width < 1 || width > 27 || count <= (uint32_t)header->predictorOrder + 1) return 0;
    return __builtin_cpu_supports("sse4.1") ? 1 : 0;
}

int FusedLoopAvx2Usable(void) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

int DecodeChannelFused(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                       int32_t *samples, uint32_t count, uint32_t width) {
    return DecodeChannelFusedAs(params, reader, header, samples, count, width,
                                FusedLoopAvx2Usable());
}

int DecodeChannelFusedAs(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                         int32_t *samples, uint32_t count, uint32_t width, int avx2) {
    if (params == nullptr || reader == nullptr || samples == nullptr ||
        !ChannelDecodesFused(header, width, count) || (avx2 && !FusedLoopAvx2Usable()))
        return AlacStatusInvalid;
    RiceCursor cursor;
    RiceCursorBegin(&cursor, params, reader, count, width);
    const uint32_t s = header->denominatorShift & 31;
    int16_t *coefs = header->coefficients;
    int status;
    switch (header->predictorOrder) {
    case 4:
        status = FusedOrder<4>(&cursor, samples, coefs, width, s, avx2);
        break;
    case 5:
        status = FusedOrder<5>(&cursor, samples, coefs, width, s, avx2);
        break;
    case 6:
        status = FusedOrder<6>(&cursor, samples, coefs, width, s, avx2);
        break;
    case 7:
        status = FusedOrder<7>(&cursor, samples, coefs, width, s, avx2);
        break;
    default:
        status = FusedOrder<8>(&cursor, samples, coefs, width, s, avx2);
        break;
    }
    uint32_t bitsUsed;
    return RiceCursorEnd(&cursor, reader, status, &bitsUsed);
}

#else

int ChannelDecodesFused(const ChannelHeader *, uint32_t, uint32_t) {
    return 0;
}

int FusedLoopAvx2Usable(void) {
    return 0;
}

int DecodeChannelFused(const RiceParams *, BitReader *, ChannelHeader *, int32_t *, uint32_t,
                       uint32_t) {
    return AlacStatusInvalid;
}

int DecodeChannelFusedAs(const RiceParams *, BitReader *, ChannelHeader *, int32_t *, uint32_t,
                         uint32_t, int) {
    return AlacStatusInvalid;
}

#endif
