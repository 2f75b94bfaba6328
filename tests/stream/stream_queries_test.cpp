// What a stream tells the host (length, information, bit rate), the errors of
// those calls, and positioning: reachability, where a seek lands and the audio
// that follows it.
#include "support/stream_test_util.h"

#include "support/fixtures.h"

#include <numeric>

using namespace streamtest;

namespace {

const uint64_t kAllOnes = ~uint64_t(0);

class StreamQueriesTest : public StreamTest {};

float ExpectedKbps(const TrackLayout &track, uint32_t rate) {
    const uint64_t size = std::accumulate(track.sizes.begin(), track.sizes.end(), uint64_t(0));
    const uint64_t frames =
        std::accumulate(track.durations.begin(), track.durations.end(), uint64_t(0));
    return float(int32_t(uint32_t(uint64_t(rate) * size / frames))) * 0.008f;
}

TEST_F(StreamQueriesTest, LengthInformationAndBitRateMatchTheFile) {
    for (const FixtureEntry &entry : LoadManifest()) {
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const TrackLayout track = ParseAlacTrack(file);
        ASSERT_TRUE(track.found) << entry.name;
        for (bool floatOutput : {false, true}) {
            SCOPED_TRACE(entry.name + (floatOutput ? " float" : " 16-bit"));
            ScopedStream handle(OpenStream(Route::Memory, entry.m4aPath, file,
                                           floatOutput ? ZELK_SAMPLE_FLOAT : 0));
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_EQ(ZELK_StreamGetLength(handle, 0),
                      uint64_t(entry.frames) * entry.channels * (floatOutput ? 4 : 2));
            EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_OK);

            ZELK_STREAMINFO info;
            ASSERT_EQ(ZELK_StreamGetInfo(handle, &info), 1);
            EXPECT_EQ(info.ctype, 0x10e00u);
            EXPECT_EQ(info.origres, uint32_t(entry.bits));
            // The host's own words are left as it filled them.
            EXPECT_EQ(info.freq, entry.rate);
            EXPECT_EQ(info.chans, uint32_t(entry.channels));
            EXPECT_EQ(info.flags, floatOutput ? ZELK_SAMPLE_FLOAT : 0u);
            EXPECT_EQ(info.reserved[0], 0u);

            float kbps = -1;
            EXPECT_EQ(ZELK_StreamGetAttribute(handle, ZELK_ATTRIB_BITRATE, &kbps, 0), 1);
            EXPECT_EQ(kbps, ExpectedKbps(track, entry.rate));
            handle.Free();
        }
    }
}

TEST_F(StreamQueriesTest, QueryErrors) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    ScopedStream handle(OpenStream(Route::Path, entry.m4aPath, {}, 0));
    ASSERT_NE(handle, 0u);
    float value = 0;
    // Each error is read right after its call.
    EXPECT_EQ(ZELK_StreamGetLength(handle, 0x100), kAllOnes);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
    EXPECT_EQ(ZELK_StreamGetAttribute(handle, 11, &value, 0), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ATTRIB);
    EXPECT_EQ(ZELK_StreamGetAttribute(handle, 12, &value, 4), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
    EXPECT_EQ(ZELK_StreamCanSetPosition(handle, 0, 1), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
    // Only the low 8 bits of the mode count for the reachability test.
    EXPECT_EQ(ZELK_StreamCanSetPosition(handle, 0, 0x100), 1);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_OK);
    handle.Free();
}

// Of the caller's flags only 0x3f24019c pass, and 0x100000 of the file's.
TEST_F(StreamQueriesTest, StreamFlagsAreMasked) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    struct Case {
        uint32_t given;
        uint32_t stream;
    } const cases[] = {
        {0x7fefffffu, 0x3f24019cu}, // every bit the path needs as it is
        {0x7fffffffu, 0x3f34019cu}, // 0x100000 reaches the file, which passes it on
        {0x00000100u, 0x00000100u},
        {0x00000001u, 0x00000000u},
    };
    for (const Case &c : cases) {
        ScopedStream handle(OpenStream(Route::Memory, "", file, c.given));
        ASSERT_NE(handle, 0u) << std::hex << c.given;
        ZELK_STREAMINFO info;
        ASSERT_EQ(ZELK_StreamGetInfo(handle, &info), 1);
        EXPECT_EQ(info.flags, c.stream) << std::hex << c.given;
        handle.Free();
    }
}

// Stereo 16-bit tracks of two 100-frame packets: at 300 Hz with packets of
// 50 and 71 bytes, 800 bytes long (1600 as float) at 181 bytes per second
// (181.5 rounded down); at 44100 Hz with packets of 400 bytes, 176400 bytes
// per second, which is 1411.2 kbit/s.
TEST_F(StreamQueriesTest, LengthAndByteRateOfTinyTracks) {
    struct Case {
        uint32_t rate;
        uint32_t sizes[2];
        uint32_t byteRate;
        float kbps;
    } const cases[] = {
        {300, {50, 71}, 181, 1.448f},
        {44100, {400, 400}, 176400, 1411.2f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        SynthFile synth;
        synth.rate = c.rate;
        synth.framesPerPacket = 100;
        synth.packets = {std::vector<uint8_t>(c.sizes[0], 0xe0),
                         std::vector<uint8_t>(c.sizes[1], 0xe0)};
        synth.timeToSample = {{2, 100}};
        const std::vector<uint8_t> file = BuildM4a(synth);
        for (bool floatOutput : {false, true}) {
            ScopedStream handle(
                OpenStream(Route::Memory, "", file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
            ASSERT_NE(handle, 0u);
            EXPECT_EQ(ZELK_StreamGetLength(handle, 0), floatOutput ? 1600u : 800u);
            float kbps = 0;
            EXPECT_EQ(ZELK_StreamGetAttribute(handle, 12, &kbps, 0), 1);
            EXPECT_EQ(kbps, float(c.byteRate) * 0.008f);
            EXPECT_FLOAT_EQ(kbps, c.kbps);
        }
    }
}

// Averages that a file can push out of range: no duration at all (no rate),
// and a rate too high for the attribute's signed view (held at 2^31 - 1
// rather than wrapping to a negative bit rate).
TEST_F(StreamQueriesTest, ByteRateWithoutDurationOrOutOfRange) {
    struct Case {
        const char *what;
        uint32_t rate;
        uint32_t duration;
        float kbps;
    } const cases[] = {
        {"durations of 0", 44100, 0, 0.0f},
        {"4294967295 Hz, 1000-byte packets of one frame", 0xffffffffu, 1,
         float(int32_t(0x7fffffff)) * 0.008f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SynthFile synth;
        synth.rate = c.rate;
        synth.framesPerPacket = 1;
        synth.packets = {std::vector<uint8_t>(1000, 0xe0), std::vector<uint8_t>(1000, 0xe0)};
        synth.timeToSample = {{2, c.duration}};
        const std::vector<uint8_t> file = BuildM4a(synth);
        ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(ZELK_StreamGetLength(handle, 0), uint64_t(c.duration) * 2 * 4);
        float kbps = -1;
        EXPECT_EQ(ZELK_StreamGetAttribute(handle, 12, &kbps, 0), 1);
        EXPECT_EQ(kbps, c.kbps);
        handle.Free();
    }
}

// ---- positioning ----

// First frame of the packet that holds frame, from the file's own tables.
uint64_t PacketStart(const TrackLayout &track, uint64_t frame) {
    uint64_t start = 0;
    for (uint32_t d : track.durations) {
        if (start + d > frame) return start;
        start += d;
    }
    return kAllOnes;
}

TEST_F(StreamQueriesTest, SeeksLandOnPacketStartsAndTheAudioFollowsFromThere) {
    for (const char *name : {"long_2ch_16", "long_2ch_16_faststart", "music_6ch_24"}) {
        const FixtureEntry entry = FindFixture(name);
        const std::vector<int32_t> source = ReadSourceSamples(entry);
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const TrackLayout track = ParseAlacTrack(file);
        ASSERT_TRUE(track.found);
        for (bool floatOutput : {false, true}) {
            const uint64_t frameBytes = uint64_t(entry.channels) * (floatOutput ? 4 : 2);
            const uint64_t length = uint64_t(entry.frames) * frameBytes;
            const uint64_t packet = uint64_t(track.durations[0]) * frameBytes;
            const std::vector<uint8_t> all = ExpectedBytes(source, entry.bits, floatOutput);
            const uint64_t positions[] = {0,          1,          frameBytes * 5000 + 3,
                                          packet - 1, packet,     packet * 2,
                                          packet * 3, length - 1, length - frameBytes};
            for (uint64_t position : positions) {
                SCOPED_TRACE(std::string(name) + (floatOutput ? " float" : " 16-bit") +
                             ", position " + std::to_string(position));
                ScopedStream handle(
                    OpenStream(Route::Memory, "", file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
                ASSERT_NE(handle, 0u);
                // Some audio first, so that the seek also drops pending samples.
                uint8_t scratch[399];
                ZELK_StreamGetData(handle, scratch, sizeof scratch);
                EXPECT_EQ(ZELK_StreamCanSetPosition(handle, position, 0), 1);
                const uint64_t landed = ZELK_StreamSetPosition(handle, position, 0);
                EXPECT_EQ(landed, PacketStart(track, position / frameBytes) * frameBytes);
                ASSERT_LE(landed, all.size());
                const std::vector<uint8_t> expected(all.begin() + landed, all.end());
                EXPECT_TRUE(SameBytes(expected, ReadToEnd(handle, 1 << 20), floatOutput ? 4 : 2));
                handle.Free();
            }
        }
    }
}

TEST_F(StreamQueriesTest, PositionsAtOrPastTheEndAreRefused) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    ScopedStream handle(OpenStream(Route::Path, entry.m4aPath, {}, 0));
    ASSERT_NE(handle, 0u);
    const uint64_t length = ZELK_StreamGetLength(handle, 0);
    for (uint64_t position : {length, length + 1, length * 2, kAllOnes - 1}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(ZELK_StreamCanSetPosition(handle, position, 0), 0);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
        EXPECT_EQ(ZELK_StreamSetPosition(handle, position, 0), kAllOnes);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
    }
    // A failed seek leaves the stream where it was: it still plays from the start.
    const std::vector<int32_t> source = ReadSourceSamples(entry);
    EXPECT_TRUE(SameBytes(ExpectedBytes(source, 16, false), ReadToEnd(handle, 1 << 20), 2));
    handle.Free();
}

// 4096-frame packets: byte 20000 is frame 5000 (packet 1, byte 16384) in
// 16-bit stereo, and frame 2500 (packet 0) as float.
TEST_F(StreamQueriesTest, ByteTwentyThousand) {
    const FixtureEntry entry = FindFixture("long_2ch_16");
    ScopedStream plain(OpenStream(Route::Path, entry.m4aPath, {}, 0));
    ScopedStream asFloat(OpenStream(Route::Path, entry.m4aPath, {}, ZELK_SAMPLE_FLOAT));
    ASSERT_NE(plain, 0u);
    ASSERT_NE(asFloat, 0u);
    EXPECT_EQ(ZELK_StreamSetPosition(plain, 20000, 0), 16384u);
    EXPECT_EQ(ZELK_StreamSetPosition(asFloat, 20000, 0), 0u);
    plain.Free();
    asFloat.Free();
}

// Packets of different sizes that follow one another without chunk offsets,
// with either box order: a seek finds packet k by adding up the sizes before it.
TEST_F(StreamQueriesTest, SeeksWithoutChunkOffsets) {
    std::vector<std::vector<int32_t>> packets;
    SynthFile synth;
    synth.framesPerPacket = 64;
    synth.chunkOffsets = false;
    for (int k = 0; k < 5; ++k) {
        // Quieter packets are no smaller here (verbatim), so vary the length.
        const uint32_t frames = k == 4 ? 20 : 64;
        packets.push_back(RandomSamples(frames, 2, 16, 40 + k));
        synth.packets.push_back(VerbatimPacket(2, 16, 64, packets.back()));
    }
    synth.timeToSample = {{4, 64}, {1, 20}};
    for (bool moovFirst : {true, false}) {
        synth.moovFirst = moovFirst;
        const std::vector<uint8_t> file = BuildM4a(synth);
        for (uint32_t target = 0; target < 5; ++target) {
            SCOPED_TRACE(std::string(moovFirst ? "moov first" : "mdat first") + ", packet " +
                         std::to_string(target));
            ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
            ASSERT_NE(handle, 0u);
            uint8_t scratch[1000];
            ZELK_StreamGetData(handle, scratch, sizeof scratch);
            EXPECT_EQ(ZELK_StreamSetPosition(handle, uint64_t(target) * 64 * 4 + 5, 0),
                      uint64_t(target) * 64 * 4);
            std::vector<int32_t> rest;
            for (uint32_t k = target; k < 5; ++k)
                rest.insert(rest.end(), packets[k].begin(), packets[k].end());
            EXPECT_TRUE(SameBytes(ExpectedBytes(rest, 16, false), ReadToEnd(handle, 4096), 2));
            handle.Free();
        }
    }
}

} // namespace
