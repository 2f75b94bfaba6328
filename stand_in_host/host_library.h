// The table of the host's Java helpers, made in java_table.cpp and handed to
// plug-ins by ZELK_GetConfigPtr.
#pragma once

#include "zelk.h"

#include <stdint.h>

// The Java helper table (option 0x8002): 8 function slots.
void *HostJavaTable();
