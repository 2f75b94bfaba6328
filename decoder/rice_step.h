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

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The code's parameters for one channel.
struct RiceParams {
    uint32_t initialHistory;    // history at the start of the channel
    uint32_t historyMultiplier; // weight of each new value in the history
    uint32_t kLimit;            // upper limit of k
    uint32_t kMask;             // (1 << kLimit) - 1, masks a zero run's multiplier
};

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

// Unfold for a value below 0xffffffff (every short word's), one instruction
// shorter: shr leaves the low bit in the carry flag, and sbb of a register
// from itself spreads it into the mask that negates.
inline int32_t UnfoldBelowMax(uint32_t u) {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t half = u, negate;
    __asm__("shrl %0\n\tsbbl %1, %1" : "+r"(half), "=r"(negate) : : "cc");
    return (int32_t)(half ^ negate);
#else
    const uint32_t negate = 0u - (u & 1);
    return (int32_t)((u >> 1) ^ negate);
#endif
}

// The rules of a normal code word, shared by the complete step below and the
// fused loop's short-word path (fused_channel.cpp), which must read every
// word alike.

// The right shift that leaves a k-bit field at the bottom of a 64-bit value
// whose top bit is the field's first bit's neighbour: 63 - k, for the code
// parameter k = min(floor(log2((h >> 9) + 3)), kLimit), with minShift =
// 63 - kLimit (0 for a kLimit above 63). The count of leading zeros of
// (h >> 9) + 3 is 63 - floor(log2(...)) itself, so the shift comes without
// the subtraction that k would need; k, where it is needed, is shift ^ 63.
// ((h >> 9) + 3 >= 3, so the count is defined.)
inline uint64_t SuffixShift(uint32_t history, uint64_t minShift) {
    uint64_t shift = (uint64_t)__builtin_clzll((uint64_t)(history >> 9) + 3);
    if (shift < minShift) shift = minShift;
    return shift;
}

// minShift for a limit of k.
inline uint64_t MinSuffixShift(uint32_t kLimit) {
    return kLimit < 63 ? 63 - kLimit : 0;
}

// The value of a normal word of prefix ones (0..8) and a k-bit suffix:
// prefix x (2^k - 1), plus suffix - 1 unless the suffix is below 2 (then the
// word is one bit shorter and adds no remainder). Written as
// (prefix x (2^k - 1) - 1) + suffix + (suffix == 0): on x86 the last two terms
// are one compare and one add with carry, which keeps the step from the
// suffix to the value (on the history's chain) at two instructions.
inline uint32_t NormalValue(uint32_t prefix, uint32_t k, uint32_t suffix) {
    uint32_t value = (prefix << k) - prefix - 1;
#if defined(__x86_64__) || defined(__i386__)
    __asm__("cmpl $1, %1\n\tadcl %1, %0" : "+r"(value) : "r"(suffix) : "cc");
#else
    value += suffix + (suffix == 0);
#endif
    return value;
}

// The position after a normal word that starts at pos: the prefix, its zero
// and the suffix, one bit less when the suffix is below 2 (its last bit
// begins the next word); the compare and a subtract with borrow on x86.
inline uint64_t NormalEnd(uint64_t pos, uint64_t prefix, uint64_t k, uint32_t suffix) {
    uint64_t end = pos + prefix + k + 1;
#if defined(__x86_64__) || defined(__i386__)
    __asm__("cmpl $2, %1\n\tsbbq $0, %0" : "+r"(end) : "r"(suffix) : "cc");
#else
    end -= suffix < 2;
#endif
    return end;
}

// The history after a value u (with the carry added) that does not saturate
// it. Saturation comes first and is tested on the value with the carry of a
// zero run added: value + carry > 65535 sets the history to 65535, as
// encoders write it (a word of 65535 right after a run saturates). The fused
// loop's short words never carry, so there value > 65535 is the same test.
// The part that does not depend on u is formed first, so that only the
// multiply and one add follow the value.
inline uint32_t GrownHistory(uint32_t history, uint32_t u, uint32_t multiplier) {
    uint32_t kept = history - ((history * multiplier) >> 9);
#if defined(__x86_64__) || defined(__i386__)
    __asm__("" : "+r"(kept));
#endif
    return kept + u * multiplier;
}

// Whether the history's low 30 bits are below 128, which calls for a zero
// run after the word (RiceCursorRunFollows' test, for the fused loop's short
// words). On x86 a test of the bits from 7 to 29, whose flag the branch takes
// (compilers otherwise copy the history to mask it; in the complete step the
// plain form compiles better).
inline bool HistoryCallsForRun(uint32_t history) {
#if defined(__x86_64__) || defined(__i386__)
    bool below;
    __asm__("testl $0x3fffff80, %1" : "=@ccz"(below) : "r"(history));
    return below;
#else
    return (history & 0x3fffff80) == 0;
#endif
}

// The fused loop's bit operations in its two instruction sets. Both take, in
// c, constants the loop keeps in registers (Constants()); they count a word's
// leading ones (callers only distinguish counts up to 9) and give a bit
// position's bit within its byte. Counts are 64 bits wide, so that no zero
// extension follows them where they join the position.
#if defined(__x86_64__) || defined(__i386__)
struct ScanConstants {
    uint64_t ones;     // all ones
    uint64_t notSeven; // ~7
};

// Baseline x86-64: a complement and clz (bsr), with the OR keeping it defined.
struct PrefixScanBase {
    static inline ScanConstants Constants() { return {~(uint64_t)0, ~(uint64_t)7}; }
    static inline uint64_t LeadingOnes(uint64_t window, const ScanConstants &) {
        return (uint64_t)__builtin_clzll(~window | 1);
    }
    static inline uint64_t BitOf(uint64_t pos, const ScanConstants &) { return pos & 7; }
};

// BMI and LZCNT: andn forms the complement and the bit's mask into another
// register (no copy first, with the constants held in registers: the asm
// keeps compilers from folding them back into immediates; holding 3 and 9 as
// well for shrx ran the loop out of registers), and lzcnt counts 64 for a
// window of ones, which needs no guard.
struct PrefixScanBmi {
    static inline ScanConstants Constants() {
        ScanConstants c = {~(uint64_t)0, ~(uint64_t)7};
        __asm__("" : "+r"(c.ones), "+r"(c.notSeven));
        return c;
    }
    __attribute__((target("bmi,lzcnt"))) static inline uint64_t
    LeadingOnes(uint64_t window, const ScanConstants &c) {
        return _lzcnt_u64(_andn_u64(window, c.ones));
    }
    static inline uint64_t BitOf(uint64_t pos, const ScanConstants &c) {
        uint64_t bit;
        __asm__("andnq %1, %2, %0" : "=r"(bit) : "r"(pos), "r"(c.notSeven) : "cc");
        return bit;
    }
};
#endif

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
    const uint64_t shift = SuffixShift(history, MinSuffixShift(cursor->kLimit));
    const uint32_t k = (uint32_t)(shift ^ 63);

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
    const uint32_t normalValue = NormalValue(shortPrefix, k, suffix);
    const uint64_t normalLength = NormalEnd(0, shortPrefix, k, suffix);
    const uint32_t escapeValue = FieldAfter(window, 9, cursor->escapeBits & 63);
    const uint32_t value = escape ? escapeValue : normalValue;
    pos += escape ? 9 + cursor->escapeBits : normalLength;

    uint32_t u = value + cursor->carry;
    output[i++] = Unfold(u);
    // Saturation on the value with the carry (see GrownHistory); in 64 bits,
    // so that the sum cannot wrap to 0.
    if ((uint64_t)value + cursor->carry > 65535)
        history = 65535;
    else
        history = GrownHistory(history, u, cursor->multiplier);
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
