// Adaptive FIR prediction decoder.
#pragma once

#include "decoder/decoder_state.h"
#include "decoder/vector_units.h"

#include <stdint.h>

// The prediction decoder in the form for units (the decoder keeps it in its
// routines): output may be residuals itself; coefficients, predictorOrder
// entries, are adapted in place (unused for orders 0 and 31). Every form gives
// the same outputs and coefficients.
UnpredictRoutine UnpredictChannelFor(AlacVectorUnits units);

// The warm-up of every filter: output[1 .. last] as running sums of the
// residuals, each sign-extended (shift = 32 - width, 0 for full width);
// output[0] is set already.
inline void UnpredictWarmUp(const int32_t *residuals, int32_t *output, int32_t last,
                            uint32_t shift) {
    int32_t previous = output[0];
    for (int32_t j = 1; j <= last; j++) {
        previous = (int32_t)(((uint32_t)previous + (uint32_t)residuals[j]) << shift) >> shift;
        output[j] = previous;
    }
}

// Coefficients move by at most 1 per sample, so when none can leave the 16-bit
// range within samples steps, a filter loop can leave out the wrap to 16 bits.
inline bool CoefficientsMayWrap(const int16_t *coefficients, uint32_t order, int64_t samples) {
    int32_t largest = 0;
    for (uint32_t k = 0; k < order; k++) {
        const int32_t magnitude = coefficients[k] < 0 ? -(int32_t)coefficients[k] : coefficients[k];
        if (magnitude > largest) largest = magnitude;
    }
    return (int64_t)largest + samples > 32767;
}
