// Internals shared by the parts of the host library: the per-thread error
// code, the load-time test controls and the two tables handed to plug-ins.
#pragma once

#include "zelk.h"

#include <stdint.h>

// Sets the calling thread's error code (ZELK_ErrorGetCode reads it back).
void HostSetError(int code);

// The Java helper table (option 0x8002): 8 function slots.
void *HostJavaTable();
