// Adaptive Golomb-Rice residual decoder.
//
// Every code word is taken from one unaligned eight-byte load: shifted to the
// bit position it leaves at least 57 valid bits, enough for the longest normal
// code word (8 ones, the terminating zero and k <= 23 suffix bits: k cannot
// exceed 23 because the history is a 32-bit value), for a whole escape (nine
// ones and up to 32 raw bits) and for a zero run's code word (k0 <= 7). The
// bit position lives in a local and the reader is moved once, at the end.
#include "decoder/rice_decoder.h"

#include "decoder/decoder_state.h"
#include "decoder/rice_step.h"

int DecodeRiceResiduals(const RiceParams *params, BitReader *reader, int32_t *output,
                        uint32_t count, uint32_t escapeBits, uint32_t *bitsUsed) {
    if (params == nullptr || reader == nullptr || output == nullptr || bitsUsed == nullptr)
        return AlacStatusInvalid;
    *bitsUsed = 0;

    // The cursor lives in this frame, so its fields stay in registers for the
    // whole channel; the reader is moved once, at the end.
    RiceCursor cursor;
    RiceCursorBegin(&cursor, params, reader, count, escapeBits);
    int status = AlacStatusOk;
    while (cursor.next < count) {
        status = RiceCursorStep(&cursor, output);
        if (status != AlacStatusOk) break;
    }
    return RiceCursorEnd(&cursor, reader, status, bitsUsed);
}
