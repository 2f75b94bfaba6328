// One-pass walks over the time-to-sample runs.
//
// GetPacketInfo assigns packet i to the first entry whose running total of
// run lengths (a u32 that wraps) exceeds i. The walks below keep `covered`,
// the number of leading packets already assigned: every earlier entry's total
// is at most `covered`, so an entry whose total exceeds `covered` takes
// exactly the packets covered..total-1, and an entry whose total does not
// (a run of 0, or a total that wrapped) takes none.
#include "stream/packet_walk.h"

uint32_t SumDescribedPackets(const TrackTables *tables, uint64_t *totalDuration,
                             uint64_t *totalSize) {
    const uint32_t packetCount = tables->packetCount;
    const uint32_t *sizes = tables->packetSizes;
    uint64_t duration = 0; // at most 2^32 packets of under 2^32 frames: fits
    uint64_t size = 0;     // at most 2^32 packets of under 2^32 bytes: fits
    uint32_t covered = 0;
    uint32_t total = 0;
    for (uint32_t e = 0; e < tables->timeToSampleCount && covered < packetCount; ++e) {
        total += tables->timeToSample[e].runLength;
        if (total <= covered) continue;
        const uint32_t end = total < packetCount ? total : packetCount;
        duration += uint64_t(end - covered) * tables->timeToSample[e].packetDuration;
        for (uint32_t i = covered; i < end; ++i)
            size += sizes[i];
        covered = end;
    }
    *totalDuration = duration;
    *totalSize = size;
    return covered;
}

int FindPacketOfFrame(const TrackTables *tables, uint64_t frame, uint32_t *index,
                      uint64_t *firstFrame) {
    const uint32_t packetCount = tables->packetCount;
    uint64_t start = 0; // first frame of packet `covered`; never above frame
    uint32_t covered = 0;
    uint32_t total = 0;
    for (uint32_t e = 0; e < tables->timeToSampleCount && covered < packetCount; ++e) {
        total += tables->timeToSample[e].runLength;
        if (total <= covered) continue;
        const uint32_t end = total < packetCount ? total : packetCount;
        const uint64_t duration = tables->timeToSample[e].packetDuration;
        const uint64_t runFrames = uint64_t(end - covered) * duration; // < 2^64
        // frame - start >= 0 by the invariant; packets of duration 0 hold no frame.
        if (duration != 0 && frame - start < runFrames) {
            const uint64_t skipped = (frame - start) / duration; // < end - covered
            *index = covered + uint32_t(skipped);
            *firstFrame = start + skipped * duration;
            return 1;
        }
        start += runFrames;
        covered = end;
    }
    return 0;
}
