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
// The count of instructions per sample is what the loop is cut to (it is what
// a sample costs in energy on any processor). So the common code word (no
// escape, no zero run behind it, no carry from one before it) has a loop of
// its own with no end test: before it starts, the loop works out how many code
// words cannot reach the end of the data, and every other case goes through
// the complete step of rice_step.h. The loop has an SSE4.1 form and an AVX2
// form (with BMI, BMI2, LZCNT and MOVBE, whose three-operand forms and shifts
// without a count register take out most of the register copies).
//
// What limits it, on AMD Zen 4 (cycles of the core's clock per sample; the
// stereo 16-bit benchmark file, decoding path alone). Latencies measured on
// that core: lzcnt, bsr and shifts by a register 1, imul 3, a load with movbe
// about 6; vector add, blend, in-lane shuffle and per-lane shifts 1, vpsignd,
// vpabsd, byte shifts and shifts by one count in a register 2, vpmulld and
// vperm2i128 3, vpermd 4. The chains, by those figures:
// - the code word's position: the load, its shift, the prefix count, the
//   suffix's two shifts, the compare and the subtract with borrow (about 14);
// - the history: the multiply and add, h >> 9, lzcnt, the clamp to kLimit,
//   the suffix's shift, the compare and the add with carry (about 12);
// - the filter (predictor_lanes.h): from one output to the next through the
//   newest tap (9), through the window's products and their horizontal sum two
//   samples on (about 19, 9.5 a sample), and through the adaptation three
//   samples on: the amounts, their running sums, the compare, the coefficient
//   step, then the next products and sum (about 41, 14 a sample).
// The loop runs at about 20 to 22 on a core of its own (28 with the newest
// tap inside the sum, as the filter first had it); llvm-mca's model of Zen 3
// gives 15 for a pass of the order-8 AVX2 form (bench/compare prints it). At
// about 93 instructions a sample that is over 4 retired a cycle, so where the
// core's other thread is busy the loop runs short of operations per cycle
// instead (about 28), and there only fewer instructions help.
#include "decoder/fused_channel.h"

#include "decoder/decoder_state.h"
#include "decoder/predictor.h"
#include "decoder/predictor_lanes.h"
#include "decoder/rice_step.h"

#include <stddef.h>

#if defined(ZELK_PREDICTOR_LANES)

namespace {

// The longest code word the short loop decodes: at most 8 ones, the zero and
// k <= 23 suffix bits (the history is a 32-bit value, so (h >> 9) + 3 < 2^24).
constexpr uint32_t kShortWordBits = 32;

enum ShortWordsEnd { ShortWordsDone, ShortWordsZeroRun, ShortWordsOther };

// The common code words, while every one of them starts before the end of the
// data: each loop pass decodes one and predicts the sample at `at`; at + ahead
// is where the decoder writes. Returns ShortWordsDone after words code words;
// ShortWordsZeroRun after a code word that a zero run follows (the run not yet
// decoded, the word's sample not yet predicted); ShortWordsOther before an
// escape or a value above 65535 (which saturates the history), left to the
// complete step. The cursor is brought up to date in every case. The words
// are read by the rules RiceCursorStep reads them with (the helpers of
// rice_step.h); Scan counts the prefix in the loop's instruction set.
template <uint32_t N, bool W, typename L, typename Scan>
__attribute__((always_inline)) inline ShortWordsEnd
ShortWords(RiceCursor *rice, LanePredictor<N, W, L> *predictor, int32_t *samples,
           int32_t **atPointer, uint32_t words) {
    using namespace rice_bits;
    // The position as a bit address (user-space addresses are far below
    // 2^61), so that the loop needs no register for the base.
    const uint64_t origin = (uint64_t)(uintptr_t)rice->base * 8;
    uint64_t pos = origin + rice->pos;
    uint32_t history = rice->history;
    const uint32_t multiplier = rice->multiplier;
    const uint64_t minShift = MinSuffixShift(rice->kLimit);
    int32_t *at = *atPointer;
    const ptrdiff_t ahead = samples + rice->next - at;
    int32_t *const stop = at + words;
    ShortWordsEnd end = ShortWordsDone;
    const ScanConstants c = Scan::Constants();
    do {
        const uint64_t shift = SuffixShift(history, minShift);
        const uint64_t window = LoadBigEndian64((const uint8_t *)(uintptr_t)(pos >> 3))
                                << Scan::BitOf(pos, c);
        const uint64_t prefix = Scan::LeadingOnes(window, c);
        if (__builtin_expect(prefix > 8, 0)) { // an escape
            end = ShortWordsOther;
            break;
        }
        const uint32_t suffix = (uint32_t)((window << prefix) >> shift);
        const uint64_t k = shift ^ 63;
        const uint32_t value = NormalValue((uint32_t)prefix, (uint32_t)k, suffix);
        // The history saturates on the value with the carry of a zero run;
        // this loop starts only with the carry at 0 and stops before a run,
        // so the value alone is that sum here.
        if (__builtin_expect(value > 65535, 0)) {
            end = ShortWordsOther;
            break;
        }
        pos = NormalEnd(pos, prefix, k, suffix);
        at[ahead] = UnfoldBelowMax(value);
        history = GrownHistory(history, value, multiplier);
        if (__builtin_expect(HistoryCallsForRun(history), 0)) {
            end = ShortWordsZeroRun;
            break;
        }
        LanePredictorSample(predictor, at, at);
        at++;
    } while (at < stop);
    rice->pos = pos - origin;
    rice->history = history;
    // A zero run's code word was decoded but its sample not yet predicted.
    rice->next = (uint32_t)(at + (end == ShortWordsZeroRun ? 1 : 0) + ahead - samples);
    *atPointer = at;
    return end;
}

// The loop. On a failure of the entropy decoder the rest of the filter is not
// run: the packet is refused as a whole.
template <uint32_t N, bool W, typename L, typename Scan>
__attribute__((always_inline)) inline int FusedBody(RiceCursor *cursor, int32_t *samples,
                                                    int16_t *coefs, uint32_t width, uint32_t s) {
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
    UnpredictWarmUp(samples, samples, N, 32 - width);
    LanePredictor<N, W, L> predictor;
    LanePredictorBegin(&predictor, samples, coefs, width, s);
    // The next sample to predict; at < samples + rice.next holds throughout:
    // every step of the decoder writes at least one residual, and the filter
    // moves on by one.
    int32_t *at = samples + N + 1;
    const uint32_t count = rice.count;
    while (rice.next < count) {
        if (rice.carry == 0 && rice.pos < rice.limit) {
            // Code words that start before the end of the data whatever they hold.
            const uint64_t words = (rice.limit - rice.pos) / kShortWordBits;
            const uint32_t left = count - rice.next;
            if (words > 0) {
                const ShortWordsEnd end = ShortWords<N, W, L, Scan>(
                    &rice, &predictor, samples, &at, words < left ? (uint32_t)words : left);
                if (end == ShortWordsDone) continue;
                if (end == ShortWordsZeroRun) {
                    if (RiceCursorRunFollows(&rice)) {
                        status = RiceCursorZeroRun(&rice, samples);
                        if (status != AlacStatusOk) break;
                    }
                    LanePredictorSample(&predictor, at, at);
                    at++;
                    continue;
                }
            }
        }
        status = RiceCursorStep(&rice, samples);
        if (status != AlacStatusOk) break;
        LanePredictorSample(&predictor, at, at);
        at++;
    }
    if (status == AlacStatusOk)
        for (int32_t *const end = samples + count; at < end; at++)
            LanePredictorSample(&predictor, at, at);
    LanePredictorEnd(&predictor, coefs);
    *cursor = rice;
    return status;
}

// The two forms: everything above is inlined into them (see predictor_lanes.h
// for why always_inline), and flatten takes the rest of what they call along.
template <uint32_t N, bool W>
ZELK_TARGET_SSE41 __attribute__((flatten)) int
FusedSse41(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width, uint32_t s) {
    return FusedBody<N, W, LanesSse41<(N > 4)>, rice_bits::PrefixScanBase>(cursor, samples, coefs,
                                                                           width, s);
}

template <uint32_t N, bool W>
ZELK_TARGET_AVX2 __attribute__((flatten)) int
FusedAvx2(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width, uint32_t s) {
    return FusedBody<N, W, LanesAvx2<(N > 4)>, rice_bits::PrefixScanBmi>(cursor, samples, coefs,
                                                                         width, s);
}

// The wrap of the coefficients to 16 bits is left out of the loop when none
// can leave that range during the channel.
template <uint32_t N, AlacVectorUnits Units>
int FusedOrder(RiceCursor *cursor, int32_t *samples, int16_t *coefs, uint32_t width, uint32_t s) {
    const bool wraps = CoefficientsMayWrap(coefs, N, cursor->count);
    if (Units == VectorUnitsAvx2)
        return wraps ? FusedAvx2<N, true>(cursor, samples, coefs, width, s)
                     : FusedAvx2<N, false>(cursor, samples, coefs, width, s);
    return wraps ? FusedSse41<N, true>(cursor, samples, coefs, width, s)
                 : FusedSse41<N, false>(cursor, samples, coefs, width, s);
}

template <AlacVectorUnits Units>
int DecodeChannelFusedWith(const RiceParams *params, BitReader *reader, ChannelHeader *header,
                           int32_t *samples, uint32_t count, uint32_t width) {
    if (params == nullptr || reader == nullptr || samples == nullptr ||
        !ChannelDecodesFused(header, width, count))
        return AlacStatusInvalid;
    RiceCursor cursor;
    RiceCursorBegin(&cursor, params, reader, count, width);
    const uint32_t s = header->denominatorShift & 31;
    int16_t *coefs = header->coefficients;
    // One loop per order from kVectorMinOrder to kVectorMaxOrder, which
    // ChannelDecodesFused has just checked.
    static int (*const kByOrder[])(RiceCursor *, int32_t *, int16_t *, uint32_t, uint32_t) = {
        FusedOrder<4, Units>, FusedOrder<5, Units>, FusedOrder<6, Units>, FusedOrder<7, Units>,
        FusedOrder<8, Units>};
    static_assert(sizeof kByOrder / sizeof kByOrder[0] == kVectorMaxOrder - kVectorMinOrder + 1,
                  "one fused loop per order");
    const int status =
        kByOrder[header->predictorOrder - kVectorMinOrder](&cursor, samples, coefs, width, s);
    uint32_t bitsUsed;
    return RiceCursorEnd(&cursor, reader, status, &bitsUsed);
}

} // namespace

FusedChannelRoutine DecodeChannelFusedFor(AlacVectorUnits units) {
    return FormForUnits<FusedChannelRoutine>(units, nullptr,
                                             DecodeChannelFusedWith<VectorUnitsSse41>,
                                             DecodeChannelFusedWith<VectorUnitsAvx2>);
}

#else

FusedChannelRoutine DecodeChannelFusedFor(AlacVectorUnits) {
    return nullptr;
}

#endif

bool ChannelDecodesFused(const ChannelHeader *header, uint32_t width, uint32_t count) {
    if (header == nullptr || header->mode != 0) return false;
    if (!VectorFilterFits(header->predictorOrder, width)) return false;
    return count > (uint32_t)header->predictorOrder + 1;
}
