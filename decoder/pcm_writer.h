// The PCM writers: decoded elements into interleaved 16-bit or float output,
// with the pair unmixed and the shifted-out low bits restored on the way.
#pragma once

#include "decoder/decoder_state.h"

#include <stdint.h>

// How decoded values become output samples, fixed once per packet.
struct OutputFormat {
    uint32_t stride;     // channels per output frame
    float scale;         // 2^-(sampleBits - 1) of the configuration, for float output
    uint32_t shortShift; // 16-bit output: right shift of (value << 16); sampleBits, less the
                         // low bits when they are left out
};

// The writer of an element just decoded into the decoder's buffers (bufferU,
// and bufferV for a pair; the low bits from lowBitsBuffer when lowShift is
// not 0) to channels c .. c + channels - 1 of count output frames: unmixed
// with mixShift and mixWeight, converted as format says, 16-bit or float as
// floatOutput says, in the form for units (the decoder keeps both in its
// routines).
ElementWriter ElementWriterFor(AlacVectorUnits units, bool floatOutput);

// Zeroes channels c .. stride - 1 of count frames (0 and +0.0 are all-zero bits).
void ZeroFill(void *output, uint32_t c, uint32_t count, bool floatOutput, const OutputFormat &f);
