// One-pass walks over the time-to-sample runs.
//
// GetPacketInfo assigns packet i to the first entry whose running total of
// run lengths (a u32 that wraps) exceeds i. The walks below keep `covered`,
// the number of leading packets already assigned: every earlier entry's total
// is at most `covered`, so an entry whose total exceeds `covered` takes
// exactly the packets covered..total-1, and an entry whose total does not
// (a run of 0, or a total that wrapped) takes none.
#include "container/packet_walk.h"

namespace {

// Calls visit(first, end, duration) for every entry that takes packets, with
// the packets first..end-1 it takes (end capped at the packet count) and their
// duration, in order, until visit returns true or the packets are all
// assigned. Returns the number of leading packets assigned before the stop.
template <typename Visit> uint32_t WalkTimeToSampleRuns(const TrackTables *tables, Visit visit) {
    const uint32_t packetCount = tables->packetCount;
    uint32_t covered = 0;
    uint32_t total = 0;
    for (uint32_t e = 0; e < tables->timeToSampleCount && covered < packetCount; ++e) {
        total += tables->timeToSample[e].runLength;
        if (total <= covered) continue;
        const uint32_t end = total < packetCount ? total : packetCount;
        if (visit(covered, end, tables->timeToSample[e].packetDuration)) return covered;
        covered = end;
    }
    return covered;
}

} // namespace

uint32_t SumDescribedPackets(const TrackTables *tables, uint64_t *totalDuration,
                             uint64_t *totalSize) {
    const uint32_t *sizes = tables->packetSizes;
    uint64_t duration = 0; // at most 2^32 packets of under 2^32 frames: fits
    uint64_t size = 0;     // at most 2^32 packets of under 2^32 bytes: fits
    const uint32_t covered =
        WalkTimeToSampleRuns(tables, [&](uint32_t first, uint32_t end, uint32_t packetDuration) {
            duration += uint64_t(end - first) * packetDuration;
            for (uint32_t i = first; i < end; ++i)
                size += sizes[i];
            return false;
        });
    *totalDuration = duration;
    *totalSize = size;
    return covered;
}

bool FindPacketOfFrame(const TrackTables *tables, uint64_t frame, uint32_t *index,
                       uint64_t *firstFrame) {
    uint64_t start = 0; // first frame of the run's first packet; never above frame
    bool found = false;
    WalkTimeToSampleRuns(tables, [&](uint32_t first, uint32_t end, uint32_t packetDuration) {
        const uint64_t duration = packetDuration;
        const uint64_t runFrames = uint64_t(end - first) * duration; // < 2^64
        // frame - start >= 0 by the invariant; packets of duration 0 hold no frame.
        if (duration != 0 && frame - start < runFrames) {
            const uint64_t skipped = (frame - start) / duration; // < end - first
            *index = first + uint32_t(skipped);
            *firstFrame = start + skipped * duration;
            found = true;
            return true;
        }
        start += runFrames;
        return false;
    });
    return found;
}

// The run of chunks that holds a packet is found as GetPacketOffset finds it:
// the current run (first chunk runChunk, runPerChunk packets per chunk) holds
// the (nextEntry's firstChunk - runChunk) x runPerChunk packets from runFirst
// on, that product wrapping in 32 bits; the last run never ends. Run lengths
// are added in 64 bits, so that a run reaching past packet 2^32 - 1 simply
// holds every later packet, as GetPacketOffset's comparison does.
namespace {

const uint64_t kNoOffset = ~uint64_t(0);

// Consumes entries until the current run holds packet.
void FindRun(ChunkCursor *c, const TrackTables *tables, uint64_t packet) {
    while (packet >= c->runEnd) {
        const SampleToChunkEntry &entry = tables->sampleToChunk[c->nextEntry];
        c->runFirst = c->runEnd;
        c->runChunk = entry.firstChunk;
        c->runPerChunk = entry.packetsPerChunk;
        ++c->nextEntry;
        if (c->nextEntry >= tables->sampleToChunkCount) {
            c->runEnd = kNoOffset;
        } else {
            const uint32_t held =
                (tables->sampleToChunk[c->nextEntry].firstChunk - c->runChunk) * c->runPerChunk;
            c->runEnd = c->runFirst + held;
        }
    }
}

uint64_t ChunkStart(const TrackTables *tables, uint32_t chunk) {
    if (chunk == 0 || chunk > tables->chunkOffsetCount) return kNoOffset;
    return tables->chunkOffsets[chunk - 1];
}

} // namespace

void ChunkCursorStart(ChunkCursor *c, const TrackTables *tables, uint32_t index) {
    c->packet = index;
    c->offset = kNoOffset;
    if (tables->sampleToChunkCount == 0) {
        c->nextEntry = 0;
        c->runEnd = kNoOffset; // no run: every packet lacks an offset
        return;
    }
    // Before the first entry the run holds nothing: entry 0 is always taken.
    c->nextEntry = 0;
    c->runFirst = 0;
    c->runEnd = 0;
    c->runChunk = 1;
    c->runPerChunk = 0;
    FindRun(c, tables, index);
    const uint32_t local = uint32_t(index - c->runFirst);
    c->chunk = c->runChunk;
    c->inChunk = local;
    if (c->runPerChunk != 0) {
        c->chunk = c->runChunk + local / c->runPerChunk;
        c->inChunk = local % c->runPerChunk;
    }
    uint64_t offset = ChunkStart(tables, c->chunk);
    if (offset == kNoOffset) return;
    // Described packets only: every packet before index has a size.
    for (uint32_t i = index - c->inChunk; i < index; ++i)
        offset += tables->packetSizes[i];
    c->offset = offset;
}

void ChunkCursorNext(ChunkCursor *c, const TrackTables *tables) {
    const uint32_t previous = c->packet;
    c->packet = previous + 1;
    if (tables->sampleToChunkCount == 0) return; // offset stays all ones
    if (c->packet >= c->runEnd) {
        FindRun(c, tables, c->packet);
        c->chunk = c->runChunk;
        c->inChunk = 0;
    } else if (c->runPerChunk != 0 && c->inChunk + 1 == c->runPerChunk) {
        c->chunk += 1;
        c->inChunk = 0;
    } else {
        c->inChunk += 1;
    }
    if (c->inChunk == 0) {
        c->offset = ChunkStart(tables, c->chunk);
    } else if (c->offset != kNoOffset) {
        c->offset += tables->packetSizes[previous];
    }
}
