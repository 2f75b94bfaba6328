// Runs the box walker over bytes in memory through the host's file layer and
// keeps what it produced as plain values.
#pragma once

#include "container/box_walker.h"
#include "container/file_io.h"
#include "container/track_tables.h"
#include "hostapi/host_api.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

enum class Source {
    Memory,      // a memory block: seeks anywhere, length known
    Progressive, // the host's test feed with every byte arrived: FileFlags bit 0 set
};

struct WalkOutcome {
    int result = 0;
    uint64_t position = 0; // read position after the walk
    uint64_t reads = 0;    // FileRead calls the walk made
    std::vector<std::pair<uint32_t, uint32_t>> timeToSample;
    std::vector<uint32_t> packetSizes;
    std::vector<uint64_t> chunkOffsets;
    std::vector<std::pair<uint32_t, uint32_t>> sampleToChunk;
    std::vector<uint8_t> cookie;
    bool cookieNull = true;
};

inline HostFile OpenBytes(const std::vector<uint8_t> &bytes, Source source) {
    if (gHost == nullptr) {
        ADD_FAILURE() << "the plug-in found no host table";
        return nullptr;
    }
    if (source == Source::Memory) return FileOpen(1, bytes.data(), 0, bytes.size(), 0);
    HostFile file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
    ZELK_TestFeedSetAvailable(file, bytes.size());
    ZELK_TestFeedFinish(file);
    return file;
}

// Walks the bytes; tables copied out and released. `keep`, when given,
// receives the tables themselves instead (the caller releases them).
inline WalkOutcome RunWalk(const std::vector<uint8_t> &bytes, bool progressive = false,
                           Source source = Source::Memory, TrackTables *keep = nullptr) {
    WalkOutcome out;
    HostFile file = OpenBytes(bytes, source);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << bytes.size() << " bytes";
        return out;
    }
    TrackTables tables;
    memset(&tables, 0xA5, sizeof tables); // the walk must clear whatever was there
    out.result = WalkMp4Boxes(file, &tables, progressive);
    out.position = FilePos(file, PosCurrent);
    out.reads = ZELK_TestFileReadCount(file);
    for (uint32_t i = 0; i < tables.timeToSampleCount; ++i)
        out.timeToSample.emplace_back(tables.timeToSample[i].runLength,
                                      tables.timeToSample[i].packetDuration);
    out.packetSizes.assign(tables.packetSizes, tables.packetSizes + tables.packetCount);
    out.chunkOffsets.assign(tables.chunkOffsets, tables.chunkOffsets + tables.chunkOffsetCount);
    for (uint32_t i = 0; i < tables.sampleToChunkCount; ++i)
        out.sampleToChunk.emplace_back(tables.sampleToChunk[i].firstChunk,
                                       tables.sampleToChunk[i].packetsPerChunk);
    out.cookie.assign(tables.cookie, tables.cookie + tables.cookieLength);
    out.cookieNull = tables.cookie == nullptr;
    if (keep != nullptr)
        *keep = tables;
    else
        ReleaseTrackTables(&tables);
    FileClose(file);
    return out;
}
