#pragma once

#include <stdint.h>

// Output channel k of a frame takes decoded channel Reorder<n>[k]. Packets
// hold the centre first (C L R ..., and C Lc Rc L R ... for 8 channels); the
// host wants L R C, then LFE and the surrounds. Mono and stereo need nothing.
extern const uint8_t Reorder3[3];
extern const uint8_t Reorder4[4];
extern const uint8_t Reorder5[5];
extern const uint8_t Reorder6[6];
extern const uint8_t Reorder7[7];
extern const uint8_t Reorder8[8];

// The host's sample procedure: bytes written, with EndOfStream once the track ends.
uint32_t AlacStreamProc(uint32_t handle, void *buffer, uint32_t length, void *user);
