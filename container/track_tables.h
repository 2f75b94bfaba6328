// The ALAC track's sample tables and magic cookie. The stream walks them with
// the one-pass walks of packet_walk.h.
#pragma once

#include <stdint.h>

struct TimeToSampleEntry {
    uint32_t runLength;      // consecutive packets with this duration
    uint32_t packetDuration; // frames in each of them
};

struct SampleToChunkEntry {
    uint32_t firstChunk;      // 1-based number of the first chunk of the run
    uint32_t packetsPerChunk; // packets in every chunk of the run
};

// All zero when empty; a count of 0 may come with a null array. Filled only by
// the box walker; every array is owned and released by ReleaseTrackTables.
struct TrackTables {
    TimeToSampleEntry *timeToSample; // file order
    uint32_t timeToSampleCount;      // entries in timeToSample
    uint32_t *packetSizes;           // bytes per packet, packet 0 first
    uint32_t packetCount;            // entries in packetSizes: packets of the track
    uint32_t *chunkOffsets;          // absolute file offsets, chunk 1 first
    uint32_t chunkOffsetCount;       // 0: the file gives no chunk offsets
    SampleToChunkEntry *sampleToChunk; // file order
    uint32_t sampleToChunkCount;     // entries in sampleToChunk
    uint32_t cookieLength;           // bytes in cookie
    uint8_t *cookie;                 // the magic cookie from the sample entry
};

// Frees the five arrays (cookie first) and zeroes the record.
void ReleaseTrackTables(TrackTables *tables);
