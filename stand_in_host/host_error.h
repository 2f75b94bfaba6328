// The host's per-thread error code, set by every part of the host library and
// read back by ZELK_ErrorGetCode.
#pragma once

// Sets the calling thread's error code (ZELK_ErrorGetCode reads it back).
void HostSetError(int code);
