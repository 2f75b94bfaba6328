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
    TimeToSampleEntry *timeToSample;   // file order
    uint32_t timeToSampleCount;        // entries in timeToSample
    uint32_t *packetSizes;             // bytes per packet, packet 0 first
    uint32_t packetCount;              // entries in packetSizes: packets of the track
    uint64_t *chunkOffsets;            // absolute file offsets, chunk 1 first ("stco" or "co64")
    uint32_t chunkOffsetCount;         // 0: the file gives no chunk offsets
    SampleToChunkEntry *sampleToChunk; // file order
    uint32_t sampleToChunkCount;       // entries in sampleToChunk
    uint32_t cookieLength;             // bytes in cookie
    uint8_t *cookie;                   // the magic cookie from the sample entry
    uint32_t mediaTimeScale;           // units per second of the durations ("mdhd"); 0: not given
};

// The durations of timeToSample are in the media's time units. When the media
// time scale is given, differs from sampleRate (the cookie's frames per
// second) and every duration is a whole number of frames, they are turned
// into frames, and true is returned. Otherwise (no scale, the same rate, or a
// duration that is not whole frames) the table is left as it is, durations
// taken as frames, and false is returned.
bool ConvertDurationsToFrames(TrackTables *tables, uint32_t sampleRate);

// Frees the five arrays (cookie first) and zeroes the record.
void ReleaseTrackTables(TrackTables *tables);
