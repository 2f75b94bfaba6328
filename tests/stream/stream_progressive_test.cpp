// Files that arrive progressively, bytes made available under the test's
// control: delivery gives what has arrived without ending the stream, and the
// whole still equals the source.
#include "stream_test_util.h"

#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "support/fixtures.h"

#include <numeric>

using namespace streamtest;

namespace {

class StreamProgressiveTest : public StreamTest {
  protected:
    // The creation procedure, as the host gets it from the plug-in.
    static uint32_t Create(ZELK_FILE file, uint32_t flags) {
        const auto create =
            reinterpret_cast<ZELK_STREAMCREATEPROC>(const_cast<void *>(ZELKplugin(1)));
        return create(file, flags);
    }
};

TEST_F(StreamProgressiveTest, PiecesArriveAndTheWholeEqualsTheSource) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
    const TrackLayout track = ParseAlacTrack(bytes);
    ASSERT_TRUE(track.found);

    ZELK_FILE file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    // Everything up to the first packet: the movie box has arrived.
    ZELK_TestFeedSetAvailable(file, track.offsets[0]);
    ScopedStream handle(Create(file, 0));
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();

    // The host is told the average rate of the download.
    const uint64_t size = std::accumulate(track.sizes.begin(), track.sizes.end(), uint64_t(0));
    EXPECT_EQ(ZELK_TestFileRate(file), uint32_t(uint64_t(entry.rate) * size / entry.frames));

    std::vector<uint8_t> out, buffer(1 << 20);
    EXPECT_EQ(ZELK_StreamGetData(handle, buffer.data(), uint32_t(buffer.size())), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 0);
    int partialDeliveries = 0;
    for (uint64_t available = track.offsets[0] + 3001; available < bytes.size();
         available += 3001) {
        ZELK_TestFeedSetAvailable(file, available);
        const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), uint32_t(buffer.size()));
        ASSERT_NE(got, ~0u);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got != 0) ++partialDeliveries;
        ASSERT_EQ(ZELK_StreamHasEnded(handle), 0)
            << "ended with " << available << " of " << bytes.size() << " bytes";
    }
    EXPECT_GT(partialDeliveries, 5);
    ZELK_TestFeedSetAvailable(file, bytes.size());
    ZELK_TestFeedFinish(file);
    const std::vector<uint8_t> rest = ReadToEnd(handle, 1 << 20);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(SameBytes(ExpectedBytes(source, 16, false), out, 2));
    handle.Free();
}

// A packet whose chunk starts beyond what has arrived is waited for too, not
// taken for the end of the stream (chunks need not follow one another: other
// tracks' data may lie between them).
TEST_F(StreamProgressiveTest, ChunkBeyondTheArrivedDataIsWaitedFor) {
    std::vector<int32_t> all;
    SynthFile synth;
    synth.samplesPerFrame = 32;
    synth.packetsPerChunk = 2;
    synth.chunkGap = 5000;
    for (int k = 0; k < 4; ++k) {
        const std::vector<int32_t> samples = RandomSamples(32, 2, 16, 60 + k);
        all.insert(all.end(), samples.begin(), samples.end());
        synth.packets.push_back(VerbatimPacket(2, 16, 32, samples));
    }
    synth.timeToSample = {{4, 32}};
    const std::vector<uint8_t> bytes = BuildM4a(synth);
    const TrackLayout track = ParseAlacTrack(bytes);
    ASSERT_TRUE(track.found);
    ASSERT_GT(track.offsets[2], track.offsets[1] + track.sizes[1]);

    ZELK_FILE file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    ZELK_TestFeedSetAvailable(file, track.offsets[1] + track.sizes[1] + 100);
    ScopedStream handle(Create(file, 0));
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
    std::vector<uint8_t> out(4 * 32 * 4);
    EXPECT_EQ(ZELK_StreamGetData(handle, out.data(), uint32_t(out.size())), 2u * 32 * 4);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 0);
    ZELK_TestFeedSetAvailable(file, track.offsets[2] + track.sizes[2] - 1);
    EXPECT_EQ(ZELK_StreamGetData(handle, out.data() + 256, 768), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 0);
    ZELK_TestFeedSetAvailable(file, bytes.size());
    EXPECT_EQ(ZELK_StreamGetData(handle, out.data() + 256, 768), 2u * 32 * 4);
    EXPECT_TRUE(SameBytes(ExpectedBytes(all, 16, false), out, 2));
    uint8_t more[16];
    EXPECT_EQ(ZELK_StreamGetData(handle, more, sizeof more), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 1);
    handle.Free();
}

// A download whose media data comes before its movie box cannot be played
// as it arrives.
TEST_F(StreamProgressiveTest, MediaDataBeforeTheMovieBoxIsRefused) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    ASSERT_EQ(entry.layout, "mdat_first");
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
    ZELK_FILE file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    ZELK_TestFeedSetAvailable(file, bytes.size());
    EXPECT_EQ(Create(file, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_MOOV_AFTER_MDAT);
    FileClose(file); // creation never closes the file it was given
}

// Seeking within what has arrived works; past it the position is refused.
TEST_F(StreamProgressiveTest, OnlyArrivedPacketsCanBeReached) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
    const TrackLayout track = ParseAlacTrack(bytes);
    ASSERT_TRUE(track.found);
    ZELK_FILE file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    ZELK_TestFeedSetAvailable(file, track.offsets[6]);
    ScopedStream handle(Create(file, 0));
    ASSERT_NE(handle, 0u);
    const uint64_t packetBytes = uint64_t(track.durations[0]) * 4;
    EXPECT_EQ(ZELK_StreamCanSetPosition(handle, packetBytes * 5 + 8, 0), 1);
    EXPECT_EQ(ZELK_StreamCanSetPosition(handle, packetBytes * 6, 0), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
    EXPECT_EQ(ZELK_StreamSetPosition(handle, packetBytes * 5 + 8, 0), packetBytes * 5);
    std::vector<uint8_t> got(packetBytes);
    EXPECT_EQ(ZELK_StreamGetData(handle, got.data(), uint32_t(got.size())), packetBytes);
    const std::vector<uint8_t> all = ExpectedBytes(source, 16, false);
    EXPECT_TRUE(SameBytes(
        std::vector<uint8_t>(all.begin() + packetBytes * 5, all.begin() + packetBytes * 6), got,
        2));
    handle.Free();
}

} // namespace
