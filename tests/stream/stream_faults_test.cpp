// Files that are not what they claim: not MPEG-4 at all, packets that do not
// decode, tables with hostile sizes and counts; and streams that are never
// read. Nothing may crash, hang or leak, and the good audio must survive.
#include "support/stream_test_util.h"

#include "support/fixtures.h"

#include <string.h>

using namespace streamtest;

namespace {

// Opens damaged or unusual input as streams and checks either a clean refusal or the exact bytes
// that still play. The input is a fixture, at times with a byte changed, or a small file that
// BuildM4a makes from a SynthFile. Expected audio is kept as interleaved integer samples and
// turned into the output format by ExpectedBytes just before the comparison with what ReadToEnd
// collects. A refusal shows as handle 0, with the error code and the count of open files checked
// next. Streams that do open are held in a ScopedStream and freed before the next one is made.
class StreamFaultsTest : public StreamTest {};

TEST_F(StreamFaultsTest, NotAnMpeg4FileIsRefusedAndItsFileClosed) {
    const std::string textPath = GeneratedFixtureDir() + "/manifest.tsv";
    // The size field of 16 covers the 8-byte box header and eight zero bytes, so this box fits its
    // data exactly and is refused for another reason than being cut short. The eleven-byte case
    // below is the cut one: its box claims 12 bytes.
    const std::vector<uint8_t> moovFirst = {0, 0, 0, 16, 'm', 'o', 'o', 'v',
                                            0, 0, 0, 0,  0,   0,   0,   0};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"text", ReadFileBytes(textPath)},
        {"eleven bytes", {0, 0, 0, 12, 'f', 't', 'y', 'p', 'M', '4', 'A'}},
        {"a movie box first", moovFirst},
    };
    for (const Case &c : cases) {
        // These two routes take the bytes from memory, so the made-up cases need no file on disk.
        // Path and HostPlugin open by name and get the text file alone, in the loop further down.
        for (Route route : {Route::Memory, Route::Procs}) {
            SCOPED_TRACE(std::string(c.what) + " via " + RouteName(route));
            EXPECT_EQ(OpenStream(route, "", c.bytes, 0), 0u);
            EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
            // There is no handle to free after a refusal, so creation itself must have closed the
            // file it was given. A file left open would also upset the counts in later passes.
            EXPECT_EQ(ZELK_TestOpenFileCount(), 0u);
        }
    }
    for (Route route : {Route::Path, Route::HostPlugin}) {
        SCOPED_TRACE(RouteName(route));
        EXPECT_EQ(OpenStream(route, textPath, {}, 0), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
        EXPECT_EQ(ZELK_TestOpenFileCount(), 0u);
    }
}

TEST_F(StreamFaultsTest, StreamsCreatedAndFreedWithoutReading) {
    const FixtureEntry entry = FindFixture("music_6ch_16");
    const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    for (Route route : kAllRoutes) {
        ScopedStream handle(OpenStream(route, entry.m4aPath, file, ZELK_SAMPLE_FLOAT));
        ASSERT_NE(handle, 0u) << RouteName(route);
        // Exactly 1 also shows that the stream of the previous route is gone, as the count covers
        // live streams from earlier passes too.
        EXPECT_EQ(ZELK_TestLiveStreamCount(), 1u);
        EXPECT_EQ(handle.Free(), 1);
    }
}

// Packet 1 of a real file is made undecodable (it now starts with an element
// that is refused): the output is packets 0, 2 and 3 back to back.
TEST_F(StreamFaultsTest, UndecodablePacketBetweenGoodOnesIsDropped) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    const TrackLayout track = ParseAlacTrack(file);
    ASSERT_TRUE(track.found);
    ASSERT_GE(track.sizes.size(), 3u);
    // The offset counts from the start of the file. An element's type is the top three bits of its
    // first byte, and 0x40 is 010 00000, hence type 2. The packet keeps its size, so the packets
    // after it stay where the tables say.
    file[track.offsets[1]] = 0x40; // element type 2
    // Durations count frames and source holds interleaved stereo samples, hence the factor 2. With
    // two packets of 4096 frames, samples 8192 to 16383 are cut out.
    const size_t from = size_t(track.durations[0]) * 2;
    const size_t to = from + size_t(track.durations[1]) * 2;
    std::vector<int32_t> expected(source.begin(), source.begin() + from);
    expected.insert(expected.end(), source.begin() + to, source.end());
    for (bool floatOutput : {false, true}) {
        // 399 bytes cannot hold a whole packet, so decoding goes through the stream's buffer; 1
        // MiB has room for one. The bad packet has to vanish on both ways without leaving silence
        // or old samples behind.
        for (uint32_t request : {399u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(request) + (floatOutput ? " float" : " 16-bit"));
            ScopedStream handle(
                OpenStream(Route::Memory, "", file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
            ASSERT_NE(handle, 0u);
            EXPECT_TRUE(SameBytes(ExpectedBytes(expected, 16, floatOutput),
                                  ReadToEnd(handle, request), floatOutput ? 4 : 2));
            handle.Free();
        }
    }
}

// Hostile packet tables over three good 32-frame stereo packets a, b, c.
TEST_F(StreamFaultsTest, HostilePacketTables) {
    const std::vector<int32_t> a = RandomSamples(32, 2, 16, 1), b = RandomSamples(32, 2, 16, 2),
                               c = RandomSamples(32, 2, 16, 3);
    const std::vector<uint8_t> pa = VerbatimPacket(2, 16, 32, a), pb = VerbatimPacket(2, 16, 32, b),
                               pc = VerbatimPacket(2, 16, 32, c);
    const std::vector<uint8_t> junk = {0x40, 0x00, 0x10, 0x00}; // a refused element type
    auto cat = [](std::initializer_list<std::vector<int32_t>> parts) {
        std::vector<int32_t> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Used for pb and pc as well: the three are verbatim packets with the same channels, sample
    // size and frame count.
    const uint32_t pSize = uint32_t(pa.size());
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> packets;
        // Replaces only the sizes written in the table; the packet bytes in the file stay as they
        // are.
        std::vector<uint32_t> sizes; // empty: the packets' own
        // Pairs of packet count and frames per packet. In the wrapping case the run of 0 packets
        // adds nothing, and 0xffffffff + 5 is 4 in 32 bits; the stream must still give the three
        // real packets 32 frames apiece.
        std::vector<std::pair<uint32_t, uint32_t>> timeToSample;
        // An undecodable or empty packet is skipped and play goes on, but a packet whose size
        // leaves the file ends it: in the 4 GiB case c is intact and still not expected.
        std::vector<int32_t> expected;
        // Comes from the durations, not from what decodes, at 4 bytes per stereo frame. The 4 GiB
        // case claims 3 * 32 * 4 = 384 bytes and delivers only the 128 of packet a.
        uint64_t length; // bytes of 16-bit output the stream claims
    } const cases[] = {
        {"a packet of 0 bytes first and in the middle",
         {{}, pa, {}, pb},
         {},
         {{4, 32}},
         cat({a, b}),
         4 * 32 * 4},
        {"a packet that claims 4 GiB - 2 bytes",
         {pa, pb, pc},
         {pSize, 0xfffffffeu, pSize},
         {{3, 32}},
         a,
         3 * 32 * 4},
        {"a last packet that runs past the end of the file",
         {pa, pb, pc},
         {pSize, pSize, pSize + 100000},
         {{3, 32}},
         cat({a, b}),
         3 * 32 * 4},
        {"time-to-sample covering two of three packets",
         {pa, pb, pc},
         {},
         {{2, 32}},
         cat({a, b}),
         2 * 32 * 4},
        {"runs of 0 and a run total that wraps",
         {pa, pb, pc},
         {},
         {{0, 99}, {0xffffffffu, 32}, {5, 32}},
         cat({a, b, c}),
         3 * 32 * 4},
        {"every packet undecodable", {junk, junk, junk}, {}, {{3, 32}}, {}, 3 * 32 * 4},
        {"an undecodable packet between good ones",
         {pa, junk, pc},
         {},
         {{3, 32}},
         cat({a, c}),
         3 * 32 * 4},
    };
    for (const Case &k : cases) {
        for (bool chunkOffsets : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (chunkOffsets ? "" : ", no chunk offsets"));
            SynthFile synth;
            synth.framesPerPacket = 32;
            synth.packets = k.packets;
            synth.sizes = k.sizes;
            synth.timeToSample = k.timeToSample;
            synth.chunkOffsets = chunkOffsets;
            const std::vector<uint8_t> file = BuildM4a(synth);
            // 6 bytes are one and a half stereo frames. A packet gives 128 bytes, which is 21 such
            // requests and 2 bytes over, so requests also straddle the edges between packets.
            for (uint32_t request : {6u, 1u << 20}) {
                ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
                ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
                EXPECT_EQ(ZELK_StreamGetLength(handle, 0), k.length);
                EXPECT_TRUE(
                    SameBytes(ExpectedBytes(k.expected, 16, false), ReadToEnd(handle, request), 2));
                handle.Free();
            }
        }
    }
}

// Seeks into the part of the track that never plays are refused.
TEST_F(StreamFaultsTest, PacketsWithoutDurationCannotBeReached) {
    SynthFile synth;
    synth.framesPerPacket = 32;
    for (int k = 0; k < 3; ++k)
        synth.packets.push_back(VerbatimPacket(2, 16, 32, RandomSamples(32, 2, 16, k)));
    // Only two of the three packets get a duration, so the stream is 2 * 32 * 4 = 256 bytes long.
    synth.timeToSample = {{2, 32}};
    const std::vector<uint8_t> file = BuildM4a(synth);
    ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ZELK_StreamSetPosition(handle, 32 * 4, 0), 32u * 4);
    // 256 is where packet 2 would begin and also the stream's length: a position equal to the
    // length is already out of reach. Failure is all 64 bits set, since 0 is a valid position.
    EXPECT_EQ(ZELK_StreamSetPosition(handle, 2 * 32 * 4, 0), ~uint64_t(0));
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
    handle.Free();
}

// A file that can no longer seek once the stream exists (the application's
// procedures refuse) still plays on: packets that lie where the file already
// stands need no seek. A seek request fails and leaves the stream where it was.
TEST_F(StreamFaultsTest, FileThatStopsSeekingStillPlays) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    // The stream's file procedures look at this flag through the pointer, so it is declared before
    // the handle and outlives it.
    bool failSeeks = false;
    ScopedStream handle(OpenWithProcs(file, 0, &failSeeks));
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
    // Set only now, because the stream has to be created while seeks still work.
    failSeeks = true;
    // A packet of 4096 stereo 16-bit frames is 16384 bytes, so 40000 bytes take packets 0 and 1
    // and 7232 bytes of packet 2. That leaves decoded audio pending when the seek fails.
    std::vector<uint8_t> out(40000);
    ASSERT_EQ(ZELK_StreamGetData(handle, out.data(), uint32_t(out.size())), out.size());
    EXPECT_EQ(ZELK_StreamSetPosition(handle, 0, 0), ~uint64_t(0));
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
    // The seek dropped what was pending of packet 2; packet 3 follows.
    const std::vector<uint8_t> all = ExpectedBytes(source, 16, false);
    std::vector<uint8_t> expected(all.begin(), all.begin() + out.size());
    // Packet 3 starts at 3 * 16384 = 49152, so the 9152 bytes from 40000 up to there are never
    // delivered.
    expected.insert(expected.end(), all.begin() + 3 * 4096 * 4, all.end());
    const std::vector<uint8_t> rest = ReadToEnd(handle, 1 << 20);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(SameBytes(expected, out, 2));
    handle.Free();
}

TEST_F(StreamFaultsTest, TrackWithoutPackets) {
    SynthFile synth;
    for (bool moovFirst : {true, false}) {
        synth.moovFirst = moovFirst;
        const std::vector<uint8_t> file = BuildM4a(synth);
        ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), 0u);
        // Starts at a value the call must overwrite, so an untouched result is noticed. The
        // comparison with 0 would also fail on a NaN from dividing no bytes by no time.
        float kbps = -1;
        EXPECT_EQ(ZELK_StreamGetAttribute(handle, 12, &kbps, 0), 1);
        EXPECT_EQ(kbps, 0.0f);
        uint8_t buffer[64];
        EXPECT_EQ(ZELK_StreamGetData(handle, buffer, sizeof buffer), 0u);
        EXPECT_EQ(ZELK_StreamHasEnded(handle), 1);
        // Even position 0 is refused, as it is not below the length of 0.
        EXPECT_EQ(ZELK_StreamCanSetPosition(handle, 0, 0), 0);
        handle.Free();
    }
}

} // namespace
