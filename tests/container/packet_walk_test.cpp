// The one-pass walks over the time-to-sample runs against the plain version
// that asks GetPacketInfo packet by packet, on random tables.
#include "container/packet_walk.h"

#include "container/track_tables.h"
#include "support/table_vectors.h"
#include "support/track_lookups.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Plain versions: packet by packet, as delivery and seeking would ask.
uint32_t ReferenceSum(const TrackTables *t, uint64_t *duration, uint64_t *size) {
    uint32_t n = 0;
    *duration = *size = 0;
    uint32_t d, s;
    // The loop stops at the first packet GetPacketInfo refuses, so n is both the index asked about
    // and the number of packets accepted. Runs of 2 packets of 10 and 1 of 5 over the sizes 3, 4,
    // 5, 6 give 3 packets, a duration of 25 and a size of 12.
    while (GetPacketInfo(t, n, &d, &s)) {
        *duration += d;
        *size += s;
        ++n;
    }
    return n;
}

bool ReferenceFind(const TrackTables *t, uint64_t frame, uint32_t *index, uint64_t *first) {
    uint64_t start = 0;
    uint32_t d, s;
    for (uint32_t i = 0; GetPacketInfo(t, i, &d, &s); ++i) {
        // start never exceeds frame here, so a packet of duration 0 cannot match. With durations
        // 0, 10, 5, frame 10 belongs to packet 2, which starts at 10.
        if (start + d > frame) {
            *index = i;
            *first = start;
            return true;
        }
        start += d;
    }
    return false;
}

uint32_t Pick(std::mt19937 &rng, std::initializer_list<uint32_t> choices) {
    std::uniform_int_distribution<size_t> which(0, choices.size() - 1);
    return *(choices.begin() + which(rng));
}

TEST(PacketWalkTest, AgreesWithAskingPacketByPacket) {
    // The fixed seed repeats the same tables with the same standard library, so the round printed
    // on a failure is enough to find the case again.
    std::mt19937 rng(20261220);
    for (int round = 0; round < 3000; ++round) {
        TableVectors tables;
        const uint32_t runCount = rng() % 7;
        for (uint32_t e = 0; e < runCount; ++e) {
            // Small runs, empty runs and runs whose total wraps the 32-bit count.
            const uint32_t run =
                Pick(rng, {0, 1, 2, 3, 5, 9, 0xffffffffu, 0xfffffffeu, uint32_t(rng() % 20)});
            const uint32_t duration =
                Pick(rng, {0, 1, 4096, 942, 0xffffffffu, uint32_t(rng() % 5000)});
            tables.timeToSample.push_back({run, duration});
        }
        // Drawn apart from the runs, so either table can be the one that ends first.
        const uint32_t packets = rng() % 30;
        for (uint32_t i = 0; i < packets; ++i)
            tables.sizes.push_back(Pick(rng, {0, 1, 0xffffffffu, uint32_t(rng() % 10000)}));
        const TrackTables view = tables.view();

        // Starting at 1 exposes a sum that is added to the old value, or never written when no
        // packet is described.
        uint64_t duration = 1, size = 1, refDuration, refSize;
        const uint32_t described = SumDescribedPackets(&view, &duration, &size);
        ASSERT_EQ(described, ReferenceSum(&view, &refDuration, &refSize)) << round;
        EXPECT_EQ(duration, refDuration) << round;
        EXPECT_EQ(size, refSize) << round;
        // No packet after the described ones has a duration either.
        for (uint32_t i = described; i < packets; ++i) {
            uint32_t d, s;
            EXPECT_EQ(GetPacketInfo(&view, i, &d, &s), 0) << round << " packet " << i;
        }

        // refDuration is the first frame that no packet holds, so the last three lookups must
        // fail.
        std::vector<uint64_t> frames = {0, 1, refDuration, refDuration + 1, ~uint64_t(0)};
        uint64_t start = 0;
        for (uint32_t i = 0; i < described; ++i) {
            uint32_t d, s;
            GetPacketInfo(&view, i, &d, &s);
            frames.push_back(start);
            frames.push_back(start + d / 2);
            // The guard keeps 0 - 1 from wrapping. A packet at 4096 of duration 942 adds frames
            // 4096, 4567 and 5037.
            if (start + d > 0) frames.push_back(start + d - 1);
            start += d;
        }
        for (uint64_t frame : frames) {
            // Both sides start from the same values, so after a failed lookup the checks below
            // hold only if FindPacketOfFrame left its outputs alone.
            uint32_t index = 7, refIndex = 7;
            uint64_t first = 9, refFirst = 9;
            const bool found = FindPacketOfFrame(&view, frame, &index, &first);
            ASSERT_EQ(found, ReferenceFind(&view, frame, &refIndex, &refFirst))
                << round << " frame " << frame;
            EXPECT_EQ(index, refIndex) << round << " frame " << frame;
            EXPECT_EQ(first, refFirst) << round << " frame " << frame;
        }
    }
}

// Stepping packet by packet, and starting anywhere, give GetPacketOffset's
// answer for every described packet, whatever the chunk tables hold: first
// chunks of 0, out of order or past the offsets, runs of 0 packets per chunk,
// products that wrap.
TEST(PacketWalkTest, ChunkCursorAgreesWithGetPacketOffset) {
    std::mt19937 rng(77);
    for (int round = 0; round < 4000; ++round) {
        TableVectors tables;
        const uint32_t packets = 1 + rng() % 40;
        for (uint32_t i = 0; i < packets; ++i)
            tables.sizes.push_back(Pick(rng, {0, 1, 100, 0xffffffffu, uint32_t(rng() % 5000)}));
        // packets - rng() % packets lies from 1 to packets, so some rounds have sizes that no run
        // describes.
        tables.timeToSample.push_back(
            {uint32_t(packets - (rng() % 3 == 0 ? rng() % packets : 0)), 4096});
        const uint32_t chunks = rng() % 8;
        for (uint32_t i = 0; i < chunks; ++i)
            tables.chunkOffsets.push_back(Pick(rng, {0, 0xffffff00u, uint32_t(rng() % 100000)}));
        const uint32_t entries = rng() % 6;
        uint32_t first = 1;
        for (uint32_t e = 0; e < entries; ++e) {
            // Several choices build on the previous entry and may wrap: after a 0, first - 1 is
            // 0xffffffff.
            first = Pick(rng, {first + 1, first + 2, first + uint32_t(rng() % 4), 0, 1, first - 1,
                               0xffffffffu, 0x80000001u});
            // From first chunk 1 to 0x80000001 is 2^31 chunks; at 2 packets each that makes 2^32,
            // which is 0 in 32 bits.
            const uint32_t perChunk = Pick(rng, {0, 1, 2, 3, 7, 0x40000000u, 0xffffffffu});
            tables.sampleToChunk.push_back({first, perChunk});
        }
        const TrackTables view = tables.view();
        uint64_t duration, size;
        const uint32_t described = SumDescribedPackets(&view, &duration, &size);
        if (described == 0) continue;

        ChunkCursor stepped;
        // This cursor is started once and carried through the packets, so a slip in its running
        // state shows; the one started afresh below has no such history.
        ChunkCursorStart(&stepped, &view, 0);
        for (uint32_t i = 0; i < described; ++i) {
            ASSERT_EQ(stepped.packet, i);
            // This may be the all-ones not-found value, which both cursors must then hold as their
            // offset.
            const uint64_t expected = GetPacketOffset(&view, i);
            EXPECT_EQ(stepped.offset, expected) << round << " stepping to packet " << i;
            ChunkCursor started;
            ChunkCursorStart(&started, &view, i);
            EXPECT_EQ(started.offset, expected) << round << " starting at packet " << i;
            ChunkCursorNext(&stepped, &view);
        }
    }
}

} // namespace
