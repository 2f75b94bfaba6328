// Adaptive Golomb-Rice residual decoder.
//
// Every code word is taken from one unaligned eight-byte load: shifted to the
// bit position it leaves at least 57 valid bits, enough for the longest normal
// code word (8 ones, the terminating zero and k <= 23 suffix bits: k cannot
// exceed 23 because the history is a 32-bit value), for a whole escape (nine
// ones and up to 32 raw bits) and for a zero run's code word (k0 <= 7). The
// bit position lives in a local and the reader is moved once, at the end.
#include "decoder/rice_decoder.h"

#include "decoder/alac_decoder.h"
#include "decoder/rice_bits.h"

#include <string.h>

using namespace rice_bits;

int DecodeRiceResiduals(const RiceParams *params, BitReader *reader, int32_t *output,
                        uint32_t count, uint32_t escapeBits, uint32_t *bitsUsed) {
    if (params == nullptr || reader == nullptr || output == nullptr || bitsUsed == nullptr)
        return AlacStatusInvalid;
    *bitsUsed = 0;

    const uint8_t *base = reader->current;
    const uint32_t startOffset = reader->bitOffset;
    // Bits from base to the end of the data; 0 when the reader already stands at
    // or past the end, so the first end test fails.
    const uint64_t limit =
        reader->current < reader->end ? (uint64_t)(reader->end - reader->current) * 8 : 0;
    const uint32_t multiplier = params->historyMultiplier;
    const uint32_t kLimit = params->kLimit;
    const uint32_t kMask = params->kMask;

    uint64_t pos = startOffset;
    uint32_t history = params->initialHistory;
    uint32_t carry = 0;
    uint32_t i = 0;
    int status = AlacStatusOk;

    while (i < count) {
        // Each code word starts inside the data; the loads of this word and of a
        // zero run behind it reach at most 13 bytes past the data, which the
        // packet's spare bytes cover.
        if (pos >= limit) {
            status = AlacStatusInvalid;
            break;
        }
        uint32_t k = 31 - (uint32_t)__builtin_clz((history >> 9) + 3);
        if (k > kLimit) k = kLimit;

        uint64_t window = Window(base, pos);
        uint32_t prefix = LeadingOnes(window);
        uint32_t value;
        if (prefix < 9) {
            uint32_t suffix = FieldAfter(window, prefix + 1, k);
            value = (prefix << k) - prefix; // prefix x (2^k - 1)
            if (suffix >= 2) {
                value += suffix - 1;
                pos += prefix + 1 + k;
            } else {
                // The suffix's last bit begins the next code word.
                pos += prefix + k;
            }
        } else {
            // Escape: the raw value follows exactly nine ones. Wider escapes only
            // arise for 32-bit pairs without shifted bytes; no 32-bit value can
            // hold them, so such a packet is refused.
            if (escapeBits > 32) {
                status = AlacStatusInvalid;
                break;
            }
            value = FieldAfter(window, 9, escapeBits);
            pos += 9 + escapeBits;
        }

        uint32_t u = value + carry;
        output[i++] = Unfold(u);
        if (value > 65535)
            history = 65535;
        else
            history = history + u * multiplier - ((history * multiplier) >> 9);
        carry = 0;

        if (i < count && (history & 0x3fffffff) < 128) {
            // Zero run. The run parameter is lz(h) + ((h + 16) >> 6) - 24, which is
            // 2..7 for h below 128 and 32 or more (beyond any window) once h has
            // reached 2^30; such a history only comes from corrupt data.
            if (history >= 128) {
                status = AlacStatusInvalid;
                break;
            }
            uint32_t leadingZeros = history ? (uint32_t)__builtin_clz(history) : 31;
            uint32_t k0 = leadingZeros + ((history + 16) >> 6) - 24;
            uint64_t runWindow = Window(base, pos);
            uint32_t runPrefix = LeadingOnes(runWindow);
            uint32_t run;
            if (runPrefix >= 9) {
                run = FieldAfter(runWindow, 9, 16);
                pos += 25;
            } else {
                uint32_t runModulus = ((1u << k0) - 1) & kMask;
                uint32_t suffix = FieldAfter(runWindow, runPrefix + 1, k0);
                run = runPrefix * runModulus;
                if (suffix >= 2) {
                    run += suffix - 1;
                    pos += runPrefix + 1 + k0;
                } else {
                    pos += runPrefix + k0;
                }
            }
            if (run > count - i) {
                status = AlacStatusInvalid;
                break;
            }
            memset(output + i, 0, (size_t)run * sizeof(int32_t));
            i += run;
            carry = run < 65535 ? 1 : 0;
            history = 0;
        }
    }

    *bitsUsed = (uint32_t)(pos - startOffset);
    reader->current = base + (pos >> 3);
    reader->bitOffset = (uint32_t)(pos & 7);
    if (status == AlacStatusOk && reader->current > reader->end) status = AlacStatusInvalid;
    return status;
}
