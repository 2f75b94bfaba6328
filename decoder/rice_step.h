// Adaptive Golomb-Rice residual decoding one code word at a time.
// DecodeRiceResiduals runs these steps to the end of a channel; the fused
// channel loop interleaves them with the channel's prediction.
//
// The end tests and failures: a code word that starts at or past the end of
// the data, an escape wider than 32 bits, a zero-run history at or above 2^30
// and a run longer than the samples left are refused; the reader position and
// bitsUsed are set once, at the end. The loads of a code word and of a zero
// run behind it reach at most 13 bytes past the data, which the spare-byte
// bound in bit_reader.h covers.
//
// The cursor is meant to live in the caller's locals: every function is
// inline and takes it by pointer only so that the compiler can keep its fields
// in registers across the caller's loop.
#pragma once

#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/rice_decoder.h"

#include <stdint.h>
#include <string.h>

// Bit-level helpers of the code word reader. Every code word is taken from one
// unaligned eight-byte load, shifted to its bit position.
namespace rice_bits {

// The window at bit position pos from base: the eight bytes at pos / 8,
// big-endian, shifted left by pos mod 8.
inline uint64_t Window(const uint8_t *base, uint64_t pos) {
    return LoadBigEndian64(base + (pos >> 3)) << (pos & 7);
}

// Leading one bits of a window. The bits shifted in at the bottom are zeros,
// and callers only distinguish counts up to 9, so the OR keeps clz defined.
inline uint32_t LeadingOnes(uint64_t window) {
    return (uint32_t)__builtin_clzll(~window | 1);
}

// The n bits that follow the first skip bits of a window, n 0..32, skip + n <= 64.
inline uint32_t FieldAfter(uint64_t window, uint32_t skip, uint32_t n) {
    // Two shifts so that n = 0 needs no test: the first leaves the top bit 0.
    return (uint32_t)(((window << skip) >> 1) >> (63 - n));
}

// Residual from the unsigned code value: 0, 1, 2, 3, 4 give 0, -1, +1, -2, +2.
// The halving is done on u + 1 in 32 bits, so 0xffffffff gives 0.
inline int32_t Unfold(uint32_t u) {
    uint32_t half = (u + 1) >> 1;
    uint32_t negate = 0u - (u & 1);
    return (int32_t)((half ^ negate) - negate);
}

} // namespace rice_bits

struct RiceCursor {
    const uint8_t *base; // byte the bit positions count from (the reader's current byte)
    uint64_t limit;      // bits from base to the end of the data; 0 if the reader was at or past it
    uint64_t start;      // bit position of the first code word (the reader's bit offset)
    uint64_t pos;        // bit position of the next code word, from base
    uint32_t history;    // adaptive history of the code
    uint32_t carry;      // 1 after a zero run shorter than 65535, added to the next value
    uint32_t multiplier; // weight of each new value in the history
    uint32_t kLimit;     // upper limit of k
    uint32_t kMask;      // masks a zero run's modulus
    uint32_t escapeBits; // width of an escaped value; above 32 refuses escapes
    uint32_t next;       // residuals written so far, 0..count
    uint32_t count;      // residuals of the channel
};

inline void RiceCursorBegin(RiceCursor *cursor, const RiceParams *params, const BitReader *reader,
                            uint32_t count, uint32_t escapeBits) {
    cursor->base = reader->current;
    cursor->limit =
        reader->current < reader->end ? (uint64_t)(reader->end - reader->current) * 8 : 0;
    cursor->start = reader->bitOffset;
    cursor->pos = reader->bitOffset;
    cursor->history = params->initialHistory;
    cursor->carry = 0;
    cursor->multiplier = params->historyMultiplier;
    cursor->kLimit = params->kLimit;
    cursor->kMask = params->kMask;
    cursor->escapeBits = escapeBits;
    cursor->next = 0;
    cursor->count = count;
}

// The zero run that follows a code word once the history has fallen low
// (next < count and the history's low 30 bits below 128): its length, the
// zeros, and the carry for the next code word. AlacStatusInvalid ends the
// channel.
inline __attribute__((always_inline)) int RiceCursorZeroRun(RiceCursor *cursor, int32_t *output) {
    using namespace rice_bits;
    const uint32_t history = cursor->history;
    uint64_t pos = cursor->pos;
    const uint32_t i = cursor->next;
    if (history >= 128) return AlacStatusInvalid; // a history of 2^30 and above
    uint32_t leadingZeros = history ? (uint32_t)__builtin_clz(history) : 31;
    uint32_t k0 = leadingZeros + ((history + 16) >> 6) - 24;
    uint64_t runWindow = Window(cursor->base, pos);
    uint32_t runPrefix = LeadingOnes(runWindow);
    uint32_t run;
    if (runPrefix >= 9) {
        run = FieldAfter(runWindow, 9, 16);
        pos += 25;
    } else {
        uint32_t runModulus = ((1u << k0) - 1) & cursor->kMask;
        uint32_t suffix = FieldAfter(runWindow, runPrefix + 1, k0);
        run = runPrefix * runModulus;
        if (suffix >= 2) {
            run += suffix - 1;
            pos += runPrefix + 1 + k0;
        } else {
            pos += runPrefix + k0;
        }
    }
    cursor->pos = pos;
    if (run > cursor->count - i) return AlacStatusInvalid;
    memset(output + i, 0, (size_t)run * sizeof(int32_t));
    cursor->next = i + run;
    cursor->carry = run < 65535 ? 1 : 0;
    cursor->history = 0;
    return AlacStatusOk;
}

// Whether the history calls for a zero run after a code word.
inline bool RiceCursorRunFollows(const RiceCursor *cursor) {
    return cursor->next < cursor->count && (cursor->history & 0x3fffffff) < 128;
}

// Decodes one code word into output[next] and, when the history calls for
// one, the zero run behind it; next < count on entry. AlacStatusInvalid ends
// the channel, the cursor left where the refused code word begins (or past a
// run that is too long), which is where RiceCursorEnd puts the reader.
inline __attribute__((always_inline)) int RiceCursorStep(RiceCursor *cursor, int32_t *output) {
    using namespace rice_bits;
    const uint8_t *base = cursor->base;
    uint64_t pos = cursor->pos;
    uint32_t history = cursor->history;
    uint32_t i = cursor->next;

    if (pos >= cursor->limit) return AlacStatusInvalid;
    uint32_t k = 31 - (uint32_t)__builtin_clz((history >> 9) + 3);
    if (k > cursor->kLimit) k = cursor->kLimit;

    uint64_t window = Window(base, pos);
    uint32_t prefix = LeadingOnes(window);
    // Both readings of the word are formed and the escape is picked as data:
    // a branch on it would mispredict at every escape and throw away the
    // other work of the loop that runs beside this decoder. The normal
    // reading is formed with the prefix held below 9 so that its fields stay
    // inside the window; it is discarded for an escape.
    const bool escape = prefix >= 9;
    if (escape && cursor->escapeBits > 32) return AlacStatusInvalid;
    const uint32_t shortPrefix = escape ? 8 : prefix;
    // A suffix of 0 or 1 is one bit shorter: its last bit begins the next code
    // word. Also data rather than a branch, since at small k it changes from
    // word to word.
    const uint32_t suffix = FieldAfter(window, shortPrefix + 1, k);
    const uint32_t full = suffix >= 2 ? 1u : 0u;
    const uint32_t normalValue = (shortPrefix << k) - shortPrefix + ((suffix - 1) & (0u - full));
    const uint32_t normalLength = shortPrefix + k + full;
    const uint32_t escapeValue = FieldAfter(window, 9, cursor->escapeBits & 63);
    const uint32_t value = escape ? escapeValue : normalValue;
    pos += escape ? 9 + cursor->escapeBits : normalLength;

    uint32_t u = value + cursor->carry;
    output[i++] = Unfold(u);
    // Encoders saturate the history on the value with the carry of a zero run
    // added (a word of 65535 right after a run saturates), so stored files
    // decode only with that test. In 64 bits: the sum must not wrap to 0.
    if ((uint64_t)value + cursor->carry > 65535)
        history = 65535;
    else
        history = history + u * cursor->multiplier - ((history * cursor->multiplier) >> 9);
    cursor->carry = 0;
    cursor->pos = pos;
    cursor->history = history;
    cursor->next = i;
    if (__builtin_expect(RiceCursorRunFollows(cursor), 0)) return RiceCursorZeroRun(cursor, output);
    return AlacStatusOk;
}

// Moves the reader past what the cursor decoded and gives the channel's final
// status (DecodeRiceResiduals' result): status, or AlacStatusInvalid when the
// last code word ended past the readable bytes.
inline int RiceCursorEnd(const RiceCursor *cursor, BitReader *reader, int status,
                         uint32_t *bitsUsed) {
    *bitsUsed = (uint32_t)(cursor->pos - cursor->start);
    reader->current = cursor->base + (cursor->pos >> 3);
    reader->bitOffset = (uint32_t)(cursor->pos & 7);
    if (status == AlacStatusOk && reader->current > reader->end) status = AlacStatusInvalid;
    return status;
}
