// The per-packet lookups over a track's sample tables, written plainly: the
// definition that the product's one-pass walks (container/packet_walk.h) are
// compared with, and the tests' and the benchmark's way to find a packet.
#pragma once

#include "container/track_tables.h"

#include <stdint.h>

// 1 and both outputs written when packet index is described, else 0 and
// outputs untouched.
int GetPacketInfo(const TrackTables *tables, uint32_t index, uint32_t *duration, uint32_t *size);
// Absolute offset of the packet's first byte; all ones when it cannot be found.
uint64_t GetPacketOffset(const TrackTables *tables, uint32_t index);
