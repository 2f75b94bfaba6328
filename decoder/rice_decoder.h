// Adaptive Golomb-Rice residual decoder.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/rice_step.h"

#include <stdint.h>

// Decodes count residuals into output; a refused code word still moves reader and sets bitsUsed,
// null arguments change neither.
int DecodeRiceResiduals(const RiceParams *params, BitReader *reader, int32_t *output,
                        uint32_t count, uint32_t escapeBits, uint32_t *bitsUsed);
