// Prediction decoder for orders 4 to 8 with SSE4.1 vectors; the plain and
// unrolled paths in predictor.cpp give the same outputs and coefficients.
#pragma once

#include <stdint.h>

// Runs the filter for samples order + 1 .. count - 1 (the warm-up is done) and
// returns 1, or returns 0 without touching anything when the processor lacks
// SSE4.1, the order is outside 4..8 or the width is above 27 bits (where the
// amounts of the adaptation no longer fit 32-bit sums).
int UnpredictVector(const int32_t *residuals, int32_t *output, int32_t count, int16_t *coefficients,
                    uint32_t order, uint32_t width, uint32_t denominatorShift);
