// Release of the track's sample tables.
#include "container/track_tables.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

namespace {

TEST(ReleaseTrackTables, FreesEveryArrayAndZeroesTheRecord) {
    TrackTables t;
    t.timeToSample = static_cast<TimeToSampleEntry *>(malloc(8));
    t.timeToSampleCount = 1;
    t.packetSizes = static_cast<uint32_t *>(malloc(4));
    t.packetCount = 1;
    t.chunkOffsets = static_cast<uint64_t *>(malloc(8));
    t.chunkOffsetCount = 1;
    t.sampleToChunk = static_cast<SampleToChunkEntry *>(malloc(8));
    t.sampleToChunkCount = 1;
    t.cookie = static_cast<uint8_t *>(malloc(24));
    t.cookieLength = 24;
    ReleaseTrackTables(&t); // the sanitized build reports any array left behind
    TrackTables zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&t, &zero, sizeof t), 0);
    ReleaseTrackTables(&t); // and an empty record releases nothing twice
}

} // namespace
