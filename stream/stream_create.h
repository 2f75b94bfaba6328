#pragma once

#include "hostapi/host_api.h"

#include <stdint.h>

// Turns an open host file into a host stream; 0 with the host error set on
// failure. Never closes the file.
uint32_t CreateAlacStream(HostFile file, uint32_t flags);
