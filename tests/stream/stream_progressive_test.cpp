// Files that arrive progressively, bytes made available under the test's
// control: delivery gives what has arrived without ending the stream, and the
// whole still equals the source.
#include "support/stream_test_util.h"

#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "support/alac_muxer.h"
#include "support/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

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
    synth.framesPerPacket = 32;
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

// A movie-first file with a large cover after the track, made from the
// packets of an ffmpeg-made file.
struct CoveredFile {
    FixtureEntry entry;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected; // 16-bit output
    uint64_t movieEnd = 0;         // first byte after the movie box
};

CoveredFile MakeCoveredFile() {
    CoveredFile f;
    f.entry = FindFixture("long_2ch_16_faststart");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(f.entry.m4aPath));
    MuxOptions options;
    options.coverBytes = 1100000;
    f.bytes = MuxAlac(track, options).Whole();
    f.expected = ExpectedBytes(ReadSourceSamples(f.entry), f.entry.bits, false);
    const BoxSpan moov = FindBox(f.bytes, "moov");
    f.movieEnd = moov.offset + moov.size;
    return f;
}

// Application procedures over a source that brings its bytes slowly and can
// seek only within what it has brought so far (a socket with a buffer behind
// it): the walk reads forward over the cover.
struct SlowSource {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t brought = 0; // bytes read from the source so far
    size_t endAt = 0;   // the source breaks here (reads give 0)
    uint32_t reads = 0;
};

uint32_t OpenSlowProcs(SlowSource *source) {
    static const ZELK_FILEPROCS procs = {
        [](void *) {},
        [](void *user) { return uint64_t(static_cast<SlowSource *>(user)->bytes.size()); },
        [](void *buffer, uint32_t length, void *user) {
            SlowSource *s = static_cast<SlowSource *>(user);
            s->reads++;
            if (s->reads % 64 == 0) usleep(1000);
            const size_t left = s->position < s->endAt ? s->endAt - s->position : 0;
            const uint32_t got = uint32_t(std::min<size_t>(left, length));
            memcpy(buffer, s->bytes.data() + s->position, got);
            s->position += got;
            s->brought = std::max(s->brought, s->position);
            return got;
        },
        [](uint64_t offset, void *user) {
            SlowSource *s = static_cast<SlowSource *>(user);
            if (offset > s->brought) return 0;
            s->position = size_t(offset);
            return 1;
        },
    };
    return ZELK_ALAC_StreamCreateFileUser(0, 0, &procs, source);
}

TEST_F(StreamProgressiveTest, SlowProceduresThatCannotSeekAheadReadOverTheCover) {
    const CoveredFile f = MakeCoveredFile();
    ASSERT_GT(f.movieEnd, 1000000u);
    {
        SlowSource source;
        source.bytes = f.bytes;
        source.endAt = f.bytes.size();
        ScopedStream handle(OpenSlowProcs(&source));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        EXPECT_TRUE(SameBytes(f.expected, ReadToEnd(handle, 1 << 16), 2));
    }
    // A source that breaks inside the movie box gives no stream.
    SlowSource broken;
    broken.bytes = f.bytes;
    broken.endAt = size_t(f.movieEnd / 2);
    EXPECT_EQ(OpenSlowProcs(&broken), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
}

// Creation starts with only the first kilobyte of a download: the walk
// waits while the bytes arrive (from another thread, as a download's do).
// A download that ends inside the movie box fails the walk, at once.
TEST_F(StreamProgressiveTest, CreationWaitsForTheMovieBoxToArrive) {
    const CoveredFile f = MakeCoveredFile();
    {
        ZELK_FILE file = ZELK_TestFileOpenFeed(f.bytes.data(), f.bytes.size(), 0);
        ASSERT_NE(file, nullptr);
        ZELK_TestFeedSetAvailable(file, 1000);
        std::atomic<bool> done{false};
        std::thread download([&] {
            for (uint64_t n = 1000; n < f.bytes.size() && !done; n += 50000) {
                usleep(1000);
                ZELK_TestFeedSetAvailable(file, n);
            }
            ZELK_TestFeedSetAvailable(file, f.bytes.size());
            ZELK_TestFeedFinish(file);
        });
        const uint32_t handle = Create(file, 0);
        done = true;
        download.join();
        if (handle == 0) FileClose(file);
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        ScopedStream stream(handle);
        EXPECT_TRUE(SameBytes(f.expected, ReadToEnd(stream, 1 << 16), 2));
    }

    ZELK_FILE file = ZELK_TestFileOpenFeed(f.bytes.data(), f.bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    ZELK_TestFeedSetAvailable(file, 1000);
    std::thread download([&] {
        usleep(20000);
        ZELK_TestFeedSetAvailable(file, f.movieEnd - 100);
        ZELK_TestFeedFinish(file);
    });
    EXPECT_EQ(Create(file, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
    download.join();
    FileClose(file);
}

} // namespace

namespace {

// A fragmented download plays from its first fragment: creation needs the
// movie box and the first fragment only, later fragments are read as delivery
// reaches them. Until the last one is read the length is what "sidx" (or
// "mehd") gives, else that of the fragments read so far; a position beyond
// them cannot be set yet, as one in data that has not arrived cannot.
TEST_F(StreamProgressiveTest, FragmentedDownloadPlaysAsItsFragmentsArrive) {
    const struct {
        const char *name;
        bool lengthKnown; // from the global "sidx"
    } cases[] = {{"empty_moov_1ch_16", false},
                 {"dash_global_sidx_2ch_24", true},
                 {"frag_keyframe_2ch_16", false},
                 {"frag_every_frame_2ch_16", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FixtureEntry entry = FindFixture(c.name, GeneratedFixtureDir() + "/fragmented");
        ASSERT_NE(entry.channels, 0);
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
        const uint64_t whole = uint64_t(entry.frames) * entry.channels * 2;
        // The first packet: after the movie box's own, or the first fragment's, media data header.
        const BoxSpan moov = FindBox(bytes, "moov");
        const BoxSpan firstMoof = FindBox(bytes, "moof");
        const bool moviePackets = FindBox(bytes, "mdat").offset < firstMoof.offset;
        const uint64_t firstPacket =
            moviePackets ? moov.offset + moov.size + 8 : firstMoof.offset + firstMoof.size + 8;

        ZELK_FILE file = ZELK_TestFileOpenFeed(bytes.data(), bytes.size(), 0);
        ASSERT_NE(file, nullptr);
        ZELK_TestFeedSetAvailable(file, firstPacket);
        ScopedStream handle(Create(file, 0));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        const uint64_t length = ZELK_StreamGetLength(handle, 0);
        if (c.lengthKnown) {
            EXPECT_EQ(length, whole);
        } else {
            EXPECT_GT(length, 0u);
            EXPECT_LT(length, whole);
        }
        // Beyond the fragments read so far.
        EXPECT_EQ(ZELK_StreamCanSetPosition(handle, whole - 4, 0), 0);
        EXPECT_EQ(ZELK_StreamSetPosition(handle, whole - 4, 0), ~uint64_t(0));

        std::vector<uint8_t> out, buffer(1 << 16);
        uint64_t arrivedAtFirstSamples = 0;
        for (uint64_t available = firstPacket; available < bytes.size(); available += 4001) {
            ZELK_TestFeedSetAvailable(file, available);
            for (;;) {
                const uint32_t got =
                    ZELK_StreamGetData(handle, buffer.data(), uint32_t(buffer.size()));
                ASSERT_NE(got, ~0u);
                out.insert(out.end(), buffer.begin(), buffer.begin() + got);
                if (got != 0 && arrivedAtFirstSamples == 0) arrivedAtFirstSamples = available;
                if (got < buffer.size()) break;
            }
            ASSERT_EQ(ZELK_StreamHasEnded(handle), 0)
                << "ended with " << available << " of " << bytes.size() << " bytes";
        }
        EXPECT_NE(arrivedAtFirstSamples, 0u);
        EXPECT_LT(arrivedAtFirstSamples, bytes.size() / 2);
        ZELK_TestFeedSetAvailable(file, bytes.size());
        ZELK_TestFeedFinish(file);
        const std::vector<uint8_t> rest = ReadToEnd(handle, 1 << 16);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_TRUE(SameBytes(ExpectedBytes(ReadSourceSamples(entry), entry.bits, false), out, 2));
        // Every fragment read: the length is the track's.
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), whole);
        EXPECT_EQ(ZELK_StreamSetPosition(handle, whole - 4, 0),
                  (uint64_t(entry.frames - 1) / 4096) * 4096 * entry.channels * 2);
        handle.Free();
    }
}

} // namespace
