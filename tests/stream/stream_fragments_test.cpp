// Fragmented files: ffmpeg's fragmenting forms (tests/fixtures, folder
// "fragmented") and the forms it does not write, made by the tests' muxer,
// played whole through every route, with their length, seeks across fragment
// boundaries and bit rate; files without "ftyp"; a media time scale that does
// not convert to frames.
#include "support/stream_test_util.h"

#include "support/alac_muxer.h"
#include "support/fixtures.h"

#include <string>
#include <vector>

using namespace streamtest;

namespace {

std::string FragmentedDir() {
    return GeneratedFixtureDir() + "/fragmented";
}

uint32_t BytesPerFrame(int channels, bool floatOutput) {
    return uint32_t(channels) * (floatOutput ? 4 : 2);
}

TEST_F(StreamTest, EveryFragmentedFixtureThroughEveryRouteEqualsTheSource) {
    const std::vector<FixtureEntry> entries = LoadManifest(FragmentedDir());
    ASSERT_GE(entries.size(), 7u);
    for (const FixtureEntry &entry : entries) {
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const std::vector<int32_t> source =
            InDeliveredOrder(ReadSourceSamples(entry), entry.channels);
        for (bool floatOutput : {false, true}) {
            const std::vector<uint8_t> expected = ExpectedBytes(source, entry.bits, floatOutput);
            for (Route route : kAllRoutes) {
                SCOPED_TRACE(entry.name + " " + RouteName(route) + (floatOutput ? " float" : ""));
                ScopedStream handle(
                    OpenStream(route, entry.m4aPath, file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
                ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
                EXPECT_EQ(ZELK_StreamGetLength(handle, 0),
                          uint64_t(entry.frames) * BytesPerFrame(entry.channels, floatOutput));
                EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 50000), floatOutput ? 4 : 2));
            }
        }
    }
}

// A seek lands on the packet that holds the frame, wherever its fragment
// lies, and delivery goes on from there into the fragments after it.
TEST_F(StreamTest, SeeksAcrossFragmentBoundariesLandOnThePacket) {
    for (const char *name : {"frag_keyframe_2ch_16", "frag_every_frame_2ch_16",
                             "frag_duration_8ch_24", "empty_moov_1ch_16"}) {
        const FixtureEntry entry = FindFixture(name, FragmentedDir());
        ASSERT_NE(entry.channels, 0) << name;
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const std::vector<uint8_t> all = ExpectedBytes(
            InDeliveredOrder(ReadSourceSamples(entry), entry.channels), entry.bits, false);
        const uint32_t bytesPerFrame = BytesPerFrame(entry.channels, false);
        ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
        ASSERT_NE(handle, 0u);
        // Backwards and forwards, on either side of the packets that open fragments.
        const uint64_t frames[] = {entry.frames - 1, 4095, 4096, 90111, 90112, 8191, 0,
                                   entry.frames / 2};
        for (uint64_t frame : frames) {
            if (frame >= entry.frames) continue;
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(frame));
            const uint64_t landed = ZELK_StreamSetPosition(handle, frame * bytesPerFrame, 0);
            ASSERT_NE(landed, ~uint64_t(0));
            EXPECT_EQ(landed, frame / 4096 * 4096 * bytesPerFrame);
            std::vector<uint8_t> got(8192 * bytesPerFrame);
            uint32_t n = ZELK_StreamGetData(handle, got.data(), uint32_t(got.size()));
            ASSERT_NE(n, ~uint32_t(0));
            n &= 0x7fffffff;
            got.resize(n);
            const size_t from = size_t(landed);
            ASSERT_LE(from + n, all.size());
            EXPECT_TRUE(SameBytes(
                std::vector<uint8_t>(all.begin() + long(from), all.begin() + long(from + n)), got,
                2));
        }
        EXPECT_EQ(ZELK_StreamSetPosition(handle, uint64_t(entry.frames) * bytesPerFrame, 0),
                  ~uint64_t(0));
    }
}

struct MuxCase {
    const char *name;
    const char *fixture;
    void (*set)(MuxOptions &);
};

// The forms ffmpeg does not write; every one must play the source exactly
// and give the source's length.
const MuxCase kFragmentCases[] = {
    {"DefaultsOnlyFromTrex", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 5, o.tfhdDefaults = false; }},
    {"DefaultBaseIsMoof", "long_2ch_16", [](MuxOptions &o) { o.fragmentPackets = 4; }},
    {"ExplicitBaseDataOffset", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 4, o.fragmentBase = FragmentBase::Explicit; }},
    {"TwoRunsInOneTrackFragment", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 7, o.runsPerFragment = 2; }},
    {"ThreeRunsAfterTheMoviesPackets", "music_6ch_24",
     [](MuxOptions &o) { o.fragmentPackets = 3, o.runsPerFragment = 3, o.moviePackets = 1; }},
    {"RunOfNoPackets", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 6, o.emptyRunFirst = true; }},
    {"OtherTrackFragmentFirst", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 5, o.otherTrackFirst = true; }},
    {"OtherTrackFirstExplicitBase", "music_8ch_16",
     [](MuxOptions &o) {
         o.fragmentPackets = 1, o.otherTrackFirst = true, o.fragmentBase = FragmentBase::Explicit;
     }},
    // No base offset and no default-base-is-moof: our data follows the other track's.
    {"OtherTrackFirstImplicitBase", "long_2ch_16",
     [](MuxOptions &o) {
         o.fragmentPackets = 5, o.otherTrackFirst = true, o.fragmentBase = FragmentBase::Implicit,
         o.runsPerFragment = 2;
     }},
    {"ImplicitBaseOursFirst", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 5, o.fragmentBase = FragmentBase::Implicit; }},
    {"PerPacketDurations", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 8, o.perPacketDurations = true; }},
    // Durations of 93 and 92 ms that vary from packet to packet.
    {"MillisecondDurationsThatVary", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 4, o.timeScale = 1000, o.timestampRounding = true; }},
    {"MovieBoxHoldsTheFirstFragment", "long_2ch_16",
     [](MuxOptions &o) { o.fragmentPackets = 6, o.moviePackets = 9, o.mehdDuration = 2003; }},
    {"GlobalSegmentIndex", "music_1ch_24",
     [](MuxOptions &o) { o.fragmentPackets = 1, o.globalSidx = true; }},
    {"FragmentedWithoutFtyp", "music_2ch_24",
     [](MuxOptions &o) { o.fragmentPackets = 2, o.noFtyp = true; }},
};

TEST_F(StreamTest, FragmentFormsOfOtherMuxersPlayTheSource) {
    for (const MuxCase &c : kFragmentCases) {
        SCOPED_TRACE(c.name);
        const FixtureEntry entry = FindFixture(c.fixture);
        ASSERT_NE(entry.channels, 0);
        const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
        ASSERT_FALSE(track.packets.empty());
        MuxOptions options;
        c.set(options);
        const std::vector<uint8_t> file = MuxAlac(track, options).Whole();
        const std::vector<int32_t> source =
            InDeliveredOrder(ReadSourceSamples(entry), entry.channels);
        for (Route route : {Route::Memory, Route::Procs}) {
            SCOPED_TRACE(RouteName(route));
            ScopedStream handle(OpenStream(route, "", file, 0));
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_EQ(ZELK_StreamGetLength(handle, 0),
                      uint64_t(entry.frames) * BytesPerFrame(entry.channels, false));
            EXPECT_TRUE(
                SameBytes(ExpectedBytes(source, entry.bits, false), ReadToEnd(handle, 1 << 16), 2));
        }
    }
}

// Fragments whose counts the boxes cannot hold, or whose packets the file
// cannot, are refused like the movie box's tables; a file cut inside its
// fragments plays the fragments before the cut.
TEST_F(StreamTest, FragmentCountsBeyondTheirBoxesAreRefused) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    MuxOptions options;
    options.fragmentPackets = 4;
    const std::vector<uint8_t> good = MuxAlac(track, options).Whole();
    const BoxSpan trun = FindBox(good, "moof/traf/trun", 0);
    ASSERT_NE(trun.size, 0u);
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; ++i)
            bad[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
        return bad;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    };
    const Case refused[] = {
        // The sample count of the first run, past its box (and past the file).
        {"count past the box", with(trun.offset + 12, 1000)},
        {"count of 2^32 - 1", with(trun.offset + 12, 0xffffffffu)},
        // A "traf" whose size runs past its "moof".
        {"track fragment past its moof", with(FindBox(good, "moof/traf").offset, 0x7fffffff)},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenStream(Route::Memory, "", c.file, 0), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), 41);
    }
    // Default sizes that claim more than the file holds.
    MuxOptions huge = options;
    huge.tfhdDefaults = true;
    std::vector<uint8_t> claims = MuxAlac(track, huge).Whole();
    const BoxSpan tfhd = FindBox(claims, "moof/traf/tfhd", 0);
    const BoxSpan run = FindBox(claims, "moof/traf/trun", 0);
    std::vector<uint8_t> noSizes = claims;
    // The run's flags without per-packet sizes: the tfhd's default of 2^31 bytes stands.
    noSizes[run.offset + 10] &= uint8_t(~0x02);
    for (int i = 0; i < 4; ++i)
        noSizes[tfhd.offset + 20 + size_t(i)] = uint8_t(0x80000000u >> (24 - 8 * i));
    EXPECT_EQ(OpenStream(Route::Memory, "", noSizes, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), 41);

    // Cut in the third fragment's media data: the packets of the first two
    // fragments play, and the stream ends.
    const BoxSpan third = FindBox(good, "moof", 2);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(third.offset + third.size + 100));
    ScopedStream handle(OpenStream(Route::Memory, "", cut, 0));
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
    const std::vector<uint8_t> played = ReadToEnd(handle, 1 << 16);
    const std::vector<uint8_t> expected =
        ExpectedBytes(ReadSourceSamples(entry), entry.bits, false);
    EXPECT_EQ(played.size(), size_t(8 * 4096 * 4));
    EXPECT_TRUE(SameBytes(
        std::vector<uint8_t>(expected.begin(), expected.begin() + long(played.size())), played, 2));
}

// ISO/IEC 14496-12 reads a file without "ftyp" as brand "mp41", and QuickTime
// files may open with "wide" or the media data: they used to be refused with
// 41 at the first 12 bytes. Any other opening box still is.
TEST_F(StreamTest, FilesWithoutFtypWereRefusedAtTheirFirstBox) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    const std::vector<uint8_t> expected =
        ExpectedBytes(ReadSourceSamples(entry), entry.bits, false);
    struct Case {
        const char *name;
        void (*set)(MuxOptions &);
    };
    const Case cases[] = {
        {"wide, mdat, moov", [](MuxOptions &o) { o.wideFirst = true, o.mdatFirst = true; }},
        {"moov, mdat", [](MuxOptions &o) { o.noFtyp = true; }},
        {"mdat, moov", [](MuxOptions &o) { o.noFtyp = true, o.mdatFirst = true; }},
        {"mdat of a 64-bit size, moov",
         [](MuxOptions &o) { o.noFtyp = true, o.mdatFirst = true, o.largeSizes = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MuxOptions options;
        c.set(options);
        const std::vector<uint8_t> file = MuxAlac(track, options).Whole();
        for (Route route : {Route::Memory, Route::Procs}) {
            SCOPED_TRACE(RouteName(route));
            ScopedStream handle(OpenStream(route, "", file, 0));
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 1 << 16), 2));
        }
    }
    MuxOptions plain;
    plain.noFtyp = true;
    const std::vector<uint8_t> moovFirst = MuxAlac(track, plain).Whole();
    auto opening = [&](const char *type, uint32_t size) {
        Bytes file;
        file.U32(size).FourCC(type).Zeros(size >= 8 && size < 64 ? size - 8 : 0);
        return file.Append(moovFirst).data;
    };
    // Openings the walk could read past but that do not open an MPEG-4 file,
    // and known boxes of impossible sizes.
    const std::pair<const char *, uint32_t> refused[] = {{"moof", 16}, {"junk", 16}, {"uuid", 24},
                                                         {"free", 4},  {"wide", 0},  {"moov", 7}};
    for (const auto &r : refused) {
        SCOPED_TRACE(std::string(r.first) + " of " + std::to_string(r.second));
        EXPECT_EQ(OpenStream(Route::Memory, "", opening(r.first, r.second), 0), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), 41);
    }
}

} // namespace
