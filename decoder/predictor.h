// Adaptive FIR prediction decoder.
#pragma once

#include <stdint.h>

// output may be residuals itself. coefficients: predictorOrder entries adapted
// in place (unused for orders 0 and 31).
void UnpredictChannel(const int32_t *residuals, int32_t *output, int32_t count,
                      int16_t *coefficients, uint32_t predictorOrder, uint32_t channelBits,
                      uint32_t denominatorShift);
