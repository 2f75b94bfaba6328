// The reorder of 6- and 8-channel frames from the packets' channel order into
// the host's, for the sample procedure's copy out.
#pragma once

#include "decoder/vector_units.h"

#include <stdint.h>

// Output channel k of a frame takes decoded channel Reorder<n>[k]. Packets
// hold the centre first (C L R Ls Rs LFE, and C Lc Rc L R Ls Rs LFE); the host
// wants L R C, then LFE and the surrounds. Only these two counts are
// reordered: 1 to 5 and 7 channels are delivered in the packets' order.
extern const uint8_t Reorder6[6];
extern const uint8_t Reorder8[8];

// Copies frames whole frames, each of channels (6 or 8) samples, from in to
// out through the reorder table. out may sit at any alignment. The 32-bit
// form shuffles whole frames on x86 (SSE2, which x86-64 always has).
void CopyReorderedFrames16(uint8_t *out, const uint16_t *in, uint32_t frames, uint32_t channels);
void CopyReorderedFrames32(uint8_t *out, const uint32_t *in, uint32_t frames, uint32_t channels);

// The same bytes as CopyReorderedFrames16, by one byte shuffle a frame where
// the processor has SSSE3 (every one with the decoder's vector units: the
// caller tests those); elsewhere the table.
void CopyReorderedShorts(uint8_t *out, const uint16_t *in, uint32_t frames, uint32_t channels);

// The 16-bit copy for a processor with these vector units: CopyReorderedShorts
// with any of them, else CopyReorderedFrames16. Chosen once, when a stream is
// created.
typedef void (*ShortsReorder)(uint8_t *out, const uint16_t *in, uint32_t frames, uint32_t channels);
ShortsReorder ShortsReorderFor(AlacVectorUnits units);
