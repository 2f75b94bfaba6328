#pragma once

#include <stdint.h>

// Output channel k of a 6- or 8-channel frame takes decoded channel Reorder[k].
extern const uint8_t Reorder6[6];
extern const uint8_t Reorder8[8];

// The host's sample procedure: bytes written, with EndOfStream once the track ends.
uint32_t AlacStreamProc(uint32_t handle, void *buffer, uint32_t length, void *user);
