// Layouts that other muxers write, made from the packets of ffmpeg-made files
// by the tests' muxer: 64-bit chunk offsets and box sizes, boxes that run to
// the end of the file, QuickTime sound descriptions, media time scales other
// than the sample rate, extra boxes in the media box, media data beyond 4 GiB.
// Each must play the source exactly and answer length, seeks, bit rate and
// information as the audio is.
#include "support/stream_test_util.h"

#include "support/alac_muxer.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"

#include <string.h>
#include <unistd.h>

using namespace streamtest;

namespace {

struct LayoutCase {
    const char *name;
    const char *fixture;
    MuxOptions options;
};

MuxOptions With(void (*set)(MuxOptions &)) {
    MuxOptions o;
    set(o);
    return o;
}

const LayoutCase kCases[] = {
    {"Co64WithGapsBetweenChunks", "long_2ch_16",
     With([](MuxOptions &o) { o.co64 = true, o.packetsPerChunk = 3, o.chunkGap = 1000; })},
    {"Co64MdatFirst", "long_2ch_16",
     With([](MuxOptions &o) { o.co64 = true, o.mdatFirst = true, o.packetsPerChunk = 4; })},
    {"LargeSizesMoovFirst", "music_2ch_16", With([](MuxOptions &o) { o.largeSizes = true; })},
    {"LargeSizesMdatFirst", "music_2ch_16",
     With([](MuxOptions &o) { o.largeSizes = true, o.mdatFirst = true; })},
    {"LastMdatRunsToTheEnd", "music_2ch_16", With([](MuxOptions &o) { o.lastRunsToEnd = true; })},
    {"LastMoovRunsToTheEnd", "music_2ch_16",
     With([](MuxOptions &o) { o.lastRunsToEnd = true, o.mdatFirst = true; })},
    {"SoundVersion0InWave", "music_2ch_16", With([](MuxOptions &o) { o.wave = true; })},
    {"SoundVersion1InWave", "music_6ch_24",
     With([](MuxOptions &o) { o.soundVersion = 1, o.wave = true; })},
    {"SoundVersion1", "music_2ch_16", With([](MuxOptions &o) { o.soundVersion = 1; })},
    {"SoundVersion2InWave", "rate_192000",
     With([](MuxOptions &o) { o.soundVersion = 2, o.wave = true; })},
    {"SoundVersion2", "music_1ch_24", With([](MuxOptions &o) { o.soundVersion = 2; })},
    {"MediaScaleTwiceTheRate", "music_2ch_16", With([](MuxOptions &o) { o.timeScale = 88200; })},
    {"MediaScaleTwiceTheRateVersion1", "music_2ch_16",
     With([](MuxOptions &o) { o.timeScale = 88200, o.mdhdVersion1 = true; })},
    {"MediaScaleMilliseconds", "rate_32000", With([](MuxOptions &o) { o.timeScale = 1000; })},
    {"HiRes96kZeroEntryRateScale48k", "rate_96000",
     With([](MuxOptions &o) { o.timeScale = 48000; })},
    {"HiRes192kSmallEntryRateScale48k", "rate_192000",
     With([](MuxOptions &o) { o.entryRate = 0xffff0000u, o.timeScale = 48000; })},
    {"HiRes192kScaleIsTheRate", "rate_192000", With([](MuxOptions &o) { o.soundVersion = 1; })},
    {"NoMediaHeader", "music_2ch_16", With([](MuxOptions &o) { o.noMdhd = true; })},
    {"ExtendedLanguageAfterTheMediaHeader", "music_2ch_16", With([](MuxOptions &o) {
         o.mediaExtras = {Leaf("elng", Bytes().U32(0).FourCC("en-U").U8('S').U8(0))};
     })},
    {"QuickTimeEverything", "long_2ch_16", With([](MuxOptions &o) {
         o.soundVersion = 1, o.wave = true, o.co64 = true, o.largeSizes = true, o.mdatFirst = true;
         o.timeScale = 88200, o.packetsPerChunk = 5, o.chunkGap = 333;
         o.mediaExtras = {Leaf("elng", Bytes().U32(0).U8('f').U8('r').U8(0))};
     })},
};

class StreamLayoutTest : public StreamTest, public ::testing::WithParamInterface<LayoutCase> {};

// Plays file from the memory route and checks it against the source: all of
// it, its length, bit rate and information, and a seek into its middle.
void CheckPlaysTheSource(const std::vector<uint8_t> &file, const FixtureEntry &entry,
                         const AlacPackets &track) {
    const std::vector<int32_t> source = InDeliveredOrder(ReadSourceSamples(entry), entry.channels);
    const std::vector<uint8_t> expected = ExpectedBytes(source, entry.bits, false);
    const uint64_t bytesPerFrame = 2 * uint64_t(entry.channels);
    for (Route route : {Route::Memory, Route::Procs}) {
        SCOPED_TRACE(RouteName(route));
        ScopedStream handle(OpenStream(route, "", file, 0));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), uint64_t(entry.frames) * bytesPerFrame);
        ZELK_STREAMINFO info;
        ASSERT_TRUE(ZELK_StreamGetInfo(handle, &info));
        EXPECT_EQ(info.freq, entry.rate);
        EXPECT_EQ(info.chans, uint32_t(entry.channels));
        EXPECT_EQ(info.origres, uint32_t(entry.bits));
        uint64_t packetBytes = 0;
        for (const auto &p : track.packets)
            packetBytes += p.size();
        float kbps = 0;
        ASSERT_TRUE(ZELK_StreamGetAttribute(handle, ZELK_ATTRIB_BITRATE, &kbps, 0));
        EXPECT_FLOAT_EQ(kbps,
                        float(int32_t(uint64_t(entry.rate) * packetBytes / entry.frames)) * 0.008f);
        EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 1 << 16), 2));

        // The packet that holds the middle frame, from its first frame on.
        const uint64_t middle = entry.frames / 2;
        const uint64_t first = middle - middle % track.durations[0];
        EXPECT_EQ(ZELK_StreamSetPosition(handle, middle * bytesPerFrame + 2, 0),
                  first * bytesPerFrame);
        EXPECT_TRUE(SameBytes(
            std::vector<uint8_t>(expected.begin() + long(first * bytesPerFrame), expected.end()),
            ReadToEnd(handle, 1 << 16), 2));
    }
}

TEST_P(StreamLayoutTest, PlaysTheSourceAndAnswersAsTheAudioIs) {
    const LayoutCase &c = GetParam();
    const FixtureEntry entry = FindFixture(c.fixture);
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    const std::vector<uint8_t> file = MuxAlac(track, c.options).Whole();
    CheckPlaysTheSource(file, entry, track);
}

INSTANTIATE_TEST_SUITE_P(Muxed, StreamLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             return std::string(info.param.name);
                         });

// A media time scale that does not give whole frames (GStreamer's
// milliseconds: 93 or 92 for a 4096-frame packet at 44.1 kHz) used to be
// taken as frame counts, which made the length 44 times too short. Every
// packet now counts the configuration's frames per packet and the last one
// its own; a scale of 0 still leaves the durations as frames.
TEST_F(StreamTest, MediaScalesThatDoNotConvertGaveTheLengthInMediaUnits) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    const std::vector<uint8_t> expected =
        ExpectedBytes(ReadSourceSamples(entry), entry.bits, false);
    MuxOptions milliseconds; // timestamps rounded to the millisecond
    milliseconds.timeScale = 1000;
    milliseconds.timestampRounding = true;
    MuxOptions perPacket = milliseconds; // every duration rounded on its own: 93
    perPacket.timestampRounding = false;
    perPacket.roundDurations = true;
    MuxOptions zero; // a media header whose scale is 0, durations in frames
    zero.noMdhd = true;
    zero.mediaExtras = {Leaf("mdhd", Bytes().Zeros(24))};
    const struct {
        const char *name;
        MuxOptions options;
    } cases[] = {
        {"1000 at 44.1 kHz", milliseconds}, {"each rounded", perPacket}, {"scale 0", zero}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = MuxAlac(track, c.options).Whole();
        for (Route route : {Route::Memory, Route::Procs}) {
            ScopedStream handle(OpenStream(route, "", file, 0));
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_EQ(ZELK_StreamGetLength(handle, 0), uint64_t(entry.frames) * 4);
            EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 1 << 16), 2));
        }
    }
}

// Time scale 1000 at 44.1 kHz over more than 30 s (the packets of a fixture
// played over and over): the length is exact, a seek to 30 s lands at the
// packet that holds frame 1,323,000, and the bit rate follows the audio.
TEST_F(StreamTest, MillisecondScaleSeeksToThePacketOfTheFrame) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    const AlacPackets once = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(once.packets.empty());
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    // Full packets 16 times, then the short last one.
    const size_t full = once.packets.size() - 1;
    AlacPackets track = once;
    track.packets.clear();
    track.durations.clear();
    std::vector<int32_t> samples;
    for (int round = 0; round < 16; ++round) {
        track.packets.insert(track.packets.end(), once.packets.begin(),
                             once.packets.begin() + long(full));
        track.durations.insert(track.durations.end(), full, 4096);
        samples.insert(samples.end(), source.begin(), source.begin() + long(full * 4096 * 2));
    }
    track.packets.push_back(once.packets.back());
    track.durations.push_back(once.durations.back());
    samples.insert(samples.end(), source.begin() + long(full * 4096 * 2), source.end());
    const uint64_t frames = samples.size() / 2;
    ASSERT_GT(frames, 30u * 44100);
    uint64_t bytes = 0;
    for (const auto &p : track.packets)
        bytes += p.size();

    MuxOptions options;
    options.timeScale = 1000;
    options.timestampRounding = true;
    for (uint32_t fragments : {0u, 50u}) {
        SCOPED_TRACE(fragments != 0 ? "fragmented" : "movie box tables");
        options.fragmentPackets = fragments;
        const std::vector<uint8_t> file = MuxAlac(track, options).Whole();
        ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), frames * 4);
        float kbps = 0;
        ASSERT_TRUE(ZELK_StreamGetAttribute(handle, 12, &kbps, 0));
        EXPECT_NEAR(kbps, float(double(bytes) * 8 * 44100 / double(frames) / 1000), 0.1);
        const uint64_t landed = ZELK_StreamSetPosition(handle, uint64_t(1323000) * 4, 0);
        EXPECT_EQ(landed, uint64_t(1323000 / 4096) * 4096 * 4);
        const std::vector<uint8_t> rest = ReadToEnd(handle, 1 << 16);
        const std::vector<int32_t> tail(samples.begin() + long(landed / 2), samples.end());
        EXPECT_TRUE(SameBytes(ExpectedBytes(tail, 16, false), rest, 2));
    }
}

// A sparse file: a "free" box of a little more than 4 GiB (made by seeking, so
// it takes no disk) between the movie box and the media data, which only
// 64-bit chunk offsets reach.
TEST_F(StreamTest, MediaDataBeyond4GiBPlaysTheSource) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    MuxOptions options;
    options.co64 = true;
    options.packetsPerChunk = 4;
    options.chunkGap = 777;
    options.freeBeforeMdat = (uint64_t(1) << 32) + 12345;
    const MuxedFile muxed = MuxAlac(track, options);
    TempDir dir;
    const std::string path = dir.path() + "/beyond4g.m4a";
    ASSERT_TRUE(muxed.WriteSparse(path));
    const std::vector<uint8_t> expected =
        ExpectedBytes(ReadSourceSamples(entry), entry.bits, false);
    for (Route route : {Route::Path, Route::HostPlugin}) {
        SCOPED_TRACE(RouteName(route));
        ScopedStream handle(OpenStream(route, path, {}, 0));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), uint64_t(entry.frames) * 4);
        EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 1 << 16), 2));
        const uint64_t packet = uint64_t(track.durations[0]) * 4;
        EXPECT_EQ(ZELK_StreamSetPosition(handle, packet * 9 + 100, 0), packet * 9);
        EXPECT_TRUE(
            SameBytes(std::vector<uint8_t>(expected.begin() + long(packet * 9), expected.end()),
                      ReadToEnd(handle, 1 << 16), 2));
    }
}

} // namespace
