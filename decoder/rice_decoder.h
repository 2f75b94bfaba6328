// Adaptive Golomb-Rice residual decoder.
#pragma once

#include "decoder/bit_reader.h"

#include <stdint.h>

struct RiceParams {
    uint32_t initialHistory;    // history at the start of the channel
    uint32_t historyMultiplier; // weight of each new value in the history
    uint32_t kLimit;            // upper limit of k
    uint32_t kMask;             // (1 << kLimit) - 1, masks a zero run's multiplier
};

int DecodeRiceResiduals(const RiceParams *params, BitReader *reader, int32_t *output,
                        uint32_t count, uint32_t escapeBits, uint32_t *bitsUsed);
