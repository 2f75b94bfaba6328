// Per-packet lookups over the ALAC track's sample tables. They keep no index
// and no cache: every call walks the tables from their first entry, in the
// 32-bit unsigned arithmetic the tables are written in.
#include "support/track_lookups.h"

int GetPacketInfo(const TrackTables *tables, uint32_t index, uint32_t *duration, uint32_t *size) {
    if (index >= tables->packetCount) return 0;
    if (tables->timeToSampleCount == 0) return 0;
    const TimeToSampleEntry *entry = tables->timeToSample;
    const TimeToSampleEntry *const end = entry + tables->timeToSampleCount;
    uint32_t covered = 0; // packets of the entries passed so far; wraps like the file's u32s
    for (; entry != end; ++entry) {
        covered += entry->runLength;
        if (covered > index) {
            *duration = entry->packetDuration;
            *size = tables->packetSizes[index];
            return 1;
        }
    }
    return 0; // past the packets the time-to-sample table describes
}

uint64_t GetPacketOffset(const TrackTables *tables, uint32_t index) {
    const uint64_t notFound = ~uint64_t(0);
    if (tables->sampleToChunkCount == 0) return notFound;

    // Find the run of chunks holding the packet; an entry's run ends where the
    // next entry begins, the last run never ends.
    uint32_t runFirstChunk = 1; // 1-based chunk number where the current run starts
    uint32_t runPacketsPerChunk = 0;
    uint32_t remaining = index; // packets between the current run's start and the target
    for (uint32_t i = 0; i < tables->sampleToChunkCount; ++i) {
        const SampleToChunkEntry &entry = tables->sampleToChunk[i];
        const uint32_t runPackets = (entry.firstChunk - runFirstChunk) * runPacketsPerChunk;
        if (remaining < runPackets) break;
        remaining -= runPackets;
        runFirstChunk = entry.firstChunk;
        runPacketsPerChunk = entry.packetsPerChunk;
    }

    uint32_t chunk = runFirstChunk;
    if (runPacketsPerChunk != 0) {
        chunk = runFirstChunk + remaining / runPacketsPerChunk;
        remaining = remaining % runPacketsPerChunk;
    }
    if (chunk == 0 || chunk > tables->chunkOffsetCount) return notFound;

    uint64_t offset = tables->chunkOffsets[chunk - 1];
    if (remaining == 0) return offset;
    // The packets index - remaining .. index - 1 precede the target in its
    // chunk. GetPacketInfo succeeds for a packet exactly when it succeeds for
    // every earlier one (both tests are "below a bound"), so one check of the
    // last of them stands for all; remaining <= index, so none lies below 0,
    // and index - 1 < packetCount bounds every size read below.
    uint32_t duration, size;
    if (!GetPacketInfo(tables, index - 1, &duration, &size)) return notFound;
    const uint32_t *sizes = tables->packetSizes + (index - remaining);
    for (uint32_t i = 0; i < remaining; ++i)
        offset += sizes[i];
    return offset;
}
