// The tests' packet lookups over the sample tables (support/track_lookups.h):
// duration, size and file offset of a packet.
#include "support/track_lookups.h"

#include "support/table_vectors.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

const uint64_t kNotFound = ~uint64_t(0);

TEST(GetPacketInfo, FindsTheRunOfEachPacket) {
    TableVectors t{{{3, 4096}, {1, 1000}}, {10, 11, 12, 13}, {}, {}};
    TrackTables v = t.view();
    uint32_t duration = 0, size = 0;
    ASSERT_EQ(GetPacketInfo(&v, 0, &duration, &size), 1);
    EXPECT_EQ(duration, 4096u);
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(GetPacketInfo(&v, 2, &duration, &size), 1);
    EXPECT_EQ(duration, 4096u);
    EXPECT_EQ(size, 12u);
    ASSERT_EQ(GetPacketInfo(&v, 3, &duration, &size), 1);
    EXPECT_EQ(duration, 1000u);
    EXPECT_EQ(size, 13u);
}

TEST(GetPacketInfo, FailsPastEitherTableAndLeavesTheOutputs) {
    TableVectors four{{{3, 4096}, {1, 1000}}, {10, 11, 12, 13}, {}, {}};
    TrackTables v = four.view();
    uint32_t duration = 77, size = 88;
    EXPECT_EQ(GetPacketInfo(&v, 4, &duration, &size), 0); // past the sizes
    TableVectors five{{{3, 4096}, {1, 1000}}, {10, 11, 12, 13, 14}, {}, {}};
    v = five.view();
    EXPECT_EQ(GetPacketInfo(&v, 4, &duration, &size), 0); // past the runs' total of 4
    TableVectors noRuns{{}, {10, 11}, {}, {}};
    v = noRuns.view();
    EXPECT_EQ(GetPacketInfo(&v, 0, &duration, &size), 0);
    EXPECT_EQ(duration, 77u);
    EXPECT_EQ(size, 88u);
}

// Chunks 1-2 hold 4 packets each, chunks 3 on 2 each; every packet 100 bytes.
TableVectors TwoRuns() {
    return TableVectors{
        {{100, 4096}}, std::vector<uint32_t>(100, 100), {1000, 2000, 3000, 4000}, {{1, 4}, {3, 2}}};
}

TEST(GetPacketOffset, LocatesPacketsThroughChunkRuns) {
    TableVectors t = TwoRuns();
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), 1000u);
    EXPECT_EQ(GetPacketOffset(&v, 3), 1300u);
    EXPECT_EQ(GetPacketOffset(&v, 5), 2100u); // second packet of chunk 2
    EXPECT_EQ(GetPacketOffset(&v, 8), 3000u); // first packet of chunk 3
    EXPECT_EQ(GetPacketOffset(&v, 9), 3100u);
    EXPECT_EQ(GetPacketOffset(&v, 11), 4100u);     // second packet of chunk 4
    EXPECT_EQ(GetPacketOffset(&v, 12), kNotFound); // chunk 5 does not exist
}

TEST(GetPacketOffset, AddsTheSizesOfTheEarlierPacketsOfTheChunk) {
    TableVectors t{{{4, 4096}}, {5, 70, 900, 3}, {50}, {{1, 4}}};
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), 50u);
    EXPECT_EQ(GetPacketOffset(&v, 1), 55u);
    EXPECT_EQ(GetPacketOffset(&v, 2), 125u);
    EXPECT_EQ(GetPacketOffset(&v, 3), 1025u);
}

TEST(GetPacketOffset, ZeroPacketsPerChunkPutsEveryPacketInTheRunsFirstChunk) {
    TableVectors t{{{4, 4096}}, {5, 70, 900, 3}, {50, 9000}, {{1, 0}}};
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 3), 50u + 5 + 70 + 900);
    // Further entries after a 0-packet run: the run covers nothing and its
    // chunks are passed over.
    TableVectors u{{{4, 4096}}, {5, 70, 900, 3}, {50, 9000, 20000}, {{1, 0}, {3, 2}}};
    v = u.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), 20000u);
    EXPECT_EQ(GetPacketOffset(&v, 1), 20005u);
    EXPECT_EQ(GetPacketOffset(&v, 2), kNotFound); // chunk 4
}

TEST(GetPacketOffset, FailsWithoutItsTables) {
    TableVectors t = TwoRuns();
    t.sampleToChunk.clear();
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), kNotFound);
    TableVectors zeroChunk{{{4, 4096}}, {1, 2, 3, 4}, {50}, {{0, 4}}};
    v = zeroChunk.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), kNotFound);
    TableVectors noOffsets{{{4, 4096}}, {1, 2, 3, 4}, {}, {{1, 4}}};
    v = noOffsets.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), kNotFound);
}

// The earlier packets of the chunk must themselves be described.
TEST(GetPacketOffset, FailsWhenAnEarlierPacketOfTheChunkIsNotDescribed) {
    TableVectors t{{{1, 4096}}, {10, 20, 30}, {50}, {{1, 3}}}; // runs cover only packet 0
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 0), 50u);
    EXPECT_EQ(GetPacketOffset(&v, 1), 60u); // packet 0 is described
    EXPECT_EQ(GetPacketOffset(&v, 2), kNotFound);
}

// Sizes add up in 64 bits: a chunk of large packets past 4 GiB.
TEST(GetPacketOffset, SumsSizesWithoutWrapping) {
    TableVectors t{{{3, 4096}}, {0xF0000000u, 0xF0000000u, 1}, {0xFFFFFF00u}, {{1, 3}}};
    TrackTables v = t.view();
    EXPECT_EQ(GetPacketOffset(&v, 2), 0xFFFFFF00ull + 2 * 0xF0000000ull);
}

// The plain definition: the sizes of every earlier packet of the chunk, each
// one looked up on its own.
uint64_t ReferenceOffset(const TrackTables &t, uint32_t index) {
    if (t.sampleToChunkCount == 0) return kNotFound;
    uint32_t first = 1, per = 0, remaining = index;
    for (uint32_t i = 0; i < t.sampleToChunkCount; ++i) {
        const uint32_t covers = (t.sampleToChunk[i].firstChunk - first) * per;
        if (remaining < covers) break;
        remaining -= covers;
        first = t.sampleToChunk[i].firstChunk;
        per = t.sampleToChunk[i].packetsPerChunk;
    }
    uint32_t chunk = first;
    if (per != 0) {
        chunk = first + remaining / per;
        remaining %= per;
    }
    if (chunk == 0 || chunk > t.chunkOffsetCount) return kNotFound;
    uint64_t offset = t.chunkOffsets[chunk - 1];
    for (uint32_t j = index - remaining; j < index; ++j) {
        uint32_t d, s;
        if (!GetPacketInfo(&t, j, &d, &s)) return kNotFound;
        offset += s;
    }
    return offset;
}

TEST(GetPacketOffset, MatchesThePacketByPacketDefinitionOnRandomTables) {
    srand(12345);
    for (int round = 0; round < 300; ++round) {
        TableVectors t;
        const int packets = rand() % 40;
        for (int i = 0; i < packets; ++i)
            t.sizes.push_back(uint32_t(rand() % 5000));
        for (int i = rand() % 5; i > 0; --i)
            t.timeToSample.push_back({uint32_t(rand() % 20), uint32_t(1 + rand() % 4096)});
        for (int i = rand() % 8; i > 0; --i)
            t.chunkOffsets.push_back(uint32_t(rand()));
        uint32_t chunk = uint32_t(rand() % 2); // 0 now and then: a bad first chunk
        for (int i = rand() % 5; i > 0; --i) {
            t.sampleToChunk.push_back({chunk, uint32_t(rand() % 6)});
            chunk += uint32_t(rand() % 3); // equal chunks now and then
        }
        TrackTables v = t.view();
        for (uint32_t index = 0; index < uint32_t(packets) + 3; ++index)
            ASSERT_EQ(GetPacketOffset(&v, index), ReferenceOffset(v, index))
                << "round " << round << " packet " << index;
    }
}

} // namespace
