#pragma once

#include <stdint.h>

// The host's sample procedure: bytes written, with EndOfStream once the track ends.
uint32_t AlacStreamProc(uint32_t handle, void *buffer, uint32_t length, void *user);
