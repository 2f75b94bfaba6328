// Sample tables over vectors a test owns, seen as the TrackTables record the
// product reads. The record is only a view: it is never released through
// ReleaseTrackTables, and it holds while the vectors are not changed.
#pragma once

#include "container/track_tables.h"

#include <stdint.h>

#include <vector>

struct TableVectors {
    std::vector<TimeToSampleEntry> timeToSample;   // the runs of packet durations
    std::vector<uint32_t> sizes;                   // bytes per packet, packet 0 first
    std::vector<uint64_t> chunkOffsets;            // absolute file offsets, chunk 1 first
    std::vector<SampleToChunkEntry> sampleToChunk; // the runs of packets per chunk

    // Every empty table is given as a null array with a count of 0.
    TrackTables view() {
        TrackTables t = {};
        t.timeToSample = timeToSample.empty() ? nullptr : timeToSample.data();
        t.timeToSampleCount = uint32_t(timeToSample.size());
        t.packetSizes = sizes.empty() ? nullptr : sizes.data();
        t.packetCount = uint32_t(sizes.size());
        t.chunkOffsets = chunkOffsets.empty() ? nullptr : chunkOffsets.data();
        t.chunkOffsetCount = uint32_t(chunkOffsets.size());
        t.sampleToChunk = sampleToChunk.empty() ? nullptr : sampleToChunk.data();
        t.sampleToChunkCount = uint32_t(sampleToChunk.size());
        return t;
    }
};
