#pragma once

#include <stdint.h>

// Output channel k of a frame takes decoded channel Reorder<n>[k]. Packets
// hold the centre first (C L R Ls Rs LFE, and C Lc Rc L R Ls Rs LFE); the host
// wants L R C, then LFE and the surrounds. Only these two counts are
// reordered: 1 to 5 and 7 channels are delivered in the packets' order.
extern const uint8_t Reorder6[6];
extern const uint8_t Reorder8[8];

// The host's sample procedure: bytes written, with EndOfStream once the track ends.
uint32_t AlacStreamProc(uint32_t handle, void *buffer, uint32_t length, void *user);
