// One-pass walks over the time-to-sample runs. They give the same answers as
// asking GetPacketInfo packet by packet, without its per-packet walk over the
// entries, so that creation and seeking stay linear in the size of the tables
// however the file splits its runs.
#pragma once

#include "container/track_tables.h"

#include <stdint.h>

// Number of leading packets that GetPacketInfo describes: packets 0..result-1
// have a duration and a size, and no later packet has. totalDuration (frames)
// and totalSize (bytes) are summed over those packets.
uint32_t SumDescribedPackets(const TrackTables *tables, uint64_t *totalDuration,
                             uint64_t *totalSize);

// The described packet whose frames include frame: 1 with its index and its
// first frame, 0 when the described packets end before frame.
int FindPacketOfFrame(const TrackTables *tables, uint64_t frame, uint32_t *index,
                      uint64_t *firstFrame);
