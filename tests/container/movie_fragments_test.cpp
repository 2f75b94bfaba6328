// The box walker over fragmented files made by the tests' muxer: the tables
// after the walk (the movie box's packets first, one chunk per run), and a
// download's walk that stops once it has a packet to play.
#include "support/alac_muxer.h"
#include "support/box_builder.h"
#include "walk_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// n packets of 100 + i bytes (their bytes do not matter to the walk), 4096
// frames each but the last, of 1000.
AlacPackets Packets(uint32_t n) {
    AlacPackets t;
    const std::vector<uint8_t> cookie = AlacCookie();
    t.record.assign(cookie.begin() + 12, cookie.end());
    t.sampleRate = 44100;
    t.channels = 2;
    t.bits = 16;
    for (uint32_t i = 0; i < n; ++i) {
        t.packets.push_back(std::vector<uint8_t>(100 + i, uint8_t(i)));
        t.durations.push_back(i + 1 == n ? 1000 : 4096);
    }
    return t;
}

// Where each packet's bytes lie in the file: found by their fill byte in the
// media data boxes, in order.
std::vector<uint64_t> RunStarts(const std::vector<uint8_t> &file, const AlacPackets &t,
                                const std::vector<uint32_t> &firstPackets) {
    std::vector<uint64_t> starts;
    size_t from = 0;
    for (uint32_t p : firstPackets) {
        const std::vector<uint8_t> &packet = t.packets[p];
        auto at = std::search(file.begin() + long(from), file.end(), packet.begin(), packet.end());
        starts.push_back(uint64_t(at - file.begin()));
        from = size_t(at - file.begin()) + packet.size();
    }
    return starts;
}

TEST(MovieFragments, RunsFollowTheMoviesPacketsOneChunkEach) {
    const AlacPackets t = Packets(11);
    MuxOptions o;
    o.moviePackets = 4;
    o.fragmentPackets = 3; // fragments of 3, 3 and 1 packets
    o.runsPerFragment = 1;
    const std::vector<uint8_t> file = MuxAlac(t, o).Whole();
    const WalkOutcome w = RunWalk(file);
    ASSERT_EQ(w.result, 1);
    std::vector<uint32_t> sizes;
    for (const auto &p : t.packets)
        sizes.push_back(uint32_t(p.size()));
    EXPECT_EQ(w.packetSizes, sizes);
    // The movie box's run, then the fragments', joined where they can be.
    const std::vector<std::pair<uint32_t, uint32_t>> runs = {{4, 4096}, {6, 4096}, {1, 1000}};
    EXPECT_EQ(w.timeToSample, runs);
    EXPECT_EQ(w.chunkOffsets, RunStarts(file, t, {0, 4, 7, 10}));
    const std::vector<std::pair<uint32_t, uint32_t>> chunks = {{1, 4}, {2, 3}, {4, 1}};
    EXPECT_EQ(w.sampleToChunk, chunks);
    EXPECT_EQ(w.position, w.chunkOffsets[0]);

    // Two runs a fragment, and an empty one before them: a chunk for every
    // run that has packets, and the same packets.
    o.runsPerFragment = 2;
    o.emptyRunFirst = true;
    const std::vector<uint8_t> split = MuxAlac(t, o).Whole();
    const WalkOutcome s = RunWalk(split);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.packetSizes, sizes);
    EXPECT_EQ(s.chunkOffsets, RunStarts(split, t, {0, 4, 5, 7, 8, 10}));
}

// A download is walked to its first packet only; the rest is left for the
// sample procedure, from the box after the fragment read.
TEST(MovieFragments, DownloadWalkStopsAtTheFirstFragment) {
    const AlacPackets t = Packets(9);
    MuxOptions o;
    o.fragmentPackets = 4;
    const std::vector<uint8_t> file = MuxAlac(t, o).Whole();
    TrackTables tables;
    const WalkOutcome w = RunWalk(file, 1, Source::Progressive, &tables);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.packetSizes, std::vector<uint32_t>({100, 101, 102, 103}));
    EXPECT_EQ(tables.fragments.present, 1u);
    EXPECT_EQ(tables.fragments.ended, 0u);
    const BoxSpan first = FindBox(file, "moof", 0);
    EXPECT_EQ(tables.fragments.nextBox, first.offset + first.size);
    EXPECT_EQ(w.position, first.offset + first.size + 8);
    ReleaseTrackTables(&tables);

    // From a file, every fragment is read at once.
    const WalkOutcome whole = RunWalk(file, 0, Source::Memory, &tables);
    EXPECT_EQ(whole.packetSizes.size(), 9u);
    EXPECT_EQ(tables.fragments.ended, 1u);
    ReleaseTrackTables(&tables);
}

// Movie box packets without chunk offsets lie at the payload of the media
// data box that follows the movie box; the fragments' packets come after
// them. A fragment before that box would leave them nowhere: not playable.
TEST(MovieFragments, MoviePacketsWithoutOffsetsTakeTheNextMediaData) {
    const Box moov =
        Node("moov",
             {Leaf("mvhd", Bytes().Zeros(100)),
              Track({Stsd("alac", AlacCookie()), Stts({{2, 4096}}), Stsc({{1, 2}}),
                     StszTable({10, 20})}),
              Node("mvex", {Leaf("trex", Bytes().U32(0).U32(0).U32(1).U32(4096).U32(0).U32(0))})});
    auto moof = [](uint32_t dataOffset) {
        return Node(
            "moof",
            {Leaf("mfhd", Bytes().U32(0).U32(1)),
             Node("traf",
                  {Leaf("tfhd", Bytes().U32(0x020000).U32(0)),
                   Leaf("trun", Bytes().U32(0x201).U32(2).U32(dataOffset).U32(40).U32(50))})});
    };
    const uint32_t offset = uint32_t(Serialize({moof(0)}).size()) + 8;
    const Box movieData = Leaf("mdat", Bytes().Zeros(30));
    const Box fragmentData = Leaf("mdat", Bytes().Zeros(90));
    const std::vector<uint8_t> file =
        Serialize({Ftyp(), moov, movieData, moof(offset), fragmentData});
    const WalkOutcome w = RunWalk(file);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.packetSizes, std::vector<uint32_t>({10, 20, 40, 50}));
    const std::vector<std::pair<uint32_t, uint32_t>> durations = {{2, 4096}, {2, 4096}};
    EXPECT_EQ(w.timeToSample, durations);
    const BoxSpan first = FindBox(file, "mdat", 0), fragment = FindBox(file, "moof", 0);
    EXPECT_EQ(w.chunkOffsets, std::vector<uint64_t>({first.payload(), fragment.offset + offset}));
    const std::vector<std::pair<uint32_t, uint32_t>> chunks = {{1, 2}};
    EXPECT_EQ(w.sampleToChunk, chunks);
    EXPECT_EQ(w.position, first.payload());

    EXPECT_EQ(RunWalk(Serialize({Ftyp(), moov, moof(offset), fragmentData})).result, 0);
}

} // namespace
