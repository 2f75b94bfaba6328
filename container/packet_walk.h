// One-pass walks over the time-to-sample runs. They give the same answers as
// asking GetPacketInfo packet by packet (the plain per-packet lookups that the
// tests keep as the definition, tests/support/track_lookups.h), without its
// per-packet walk over the entries, so that creation and seeking stay linear
// in the size of the tables however the file splits its runs.
#pragma once

#include "container/track_tables.h"

#include <stdint.h>

// Number of leading packets that GetPacketInfo describes: packets 0..result-1
// have a duration and a size, and no later packet has. totalDuration (frames)
// and totalSize (bytes) are summed over those packets.
uint32_t SumDescribedPackets(const TrackTables *tables, uint64_t *totalDuration,
                             uint64_t *totalSize);

// The described packet whose frames include frame: true with its index and
// its first frame, false when the described packets end before frame.
bool FindPacketOfFrame(const TrackTables *tables, uint64_t frame, uint32_t *index,
                       uint64_t *firstFrame);

// Where packet after packet lies, from the sample-to-chunk and chunk offset
// tables. For every described packet (below SumDescribedPackets' count) it
// gives GetPacketOffset's answer, but moves from one packet to the next in
// constant time instead of walking the tables from the start for each one.
struct ChunkCursor {
    uint32_t packet;      // the packet whose offset is `offset`
    uint64_t offset;      // file offset of `packet`; all ones when it has none
    uint32_t nextEntry;   // sample-to-chunk entries consumed; the run is entry nextEntry - 1
    uint64_t runFirst;    // first packet of the current run
    uint64_t runEnd;      // first packet after the current run; all ones: it never ends
    uint32_t runChunk;    // 1-based first chunk of the run
    uint32_t runPerChunk; // packets per chunk of the run; 0: the whole run is one chunk
    uint32_t chunk;       // 1-based chunk of `packet` (wraps as GetPacketOffset's does)
    uint32_t inChunk;     // packets before `packet` in its chunk
};

// Places the cursor at packet index, which must be described.
void ChunkCursorStart(ChunkCursor *cursor, const TrackTables *tables, uint32_t index);
// Moves the cursor from its packet to the next one.
void ChunkCursorNext(ChunkCursor *cursor, const TrackTables *tables);
