// Whole streams decoded through the host as an application reads them: every
// ffmpeg-made file, every way of opening it, both output formats, many
// request sizes; and the channel order of every channel count.
#include "support/stream_test_util.h"

#include "support/fixtures.h"

#include <string.h>

using namespace streamtest;

namespace {

uint32_t BytesPerSample(bool floatOutput) {
    return floatOutput ? 4 : 2;
}

class StreamDecodeTest : public StreamTest {};

TEST_F(StreamDecodeTest, EveryFixtureThroughEveryRouteEqualsTheSource) {
    for (const FixtureEntry &entry : LoadManifest()) {
        const std::vector<int32_t> source =
            InDeliveredOrder(ReadSourceSamples(entry), entry.channels);
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        for (Route route : kAllRoutes) {
            for (bool floatOutput : {false, true}) {
                SCOPED_TRACE(entry.name + " via " + RouteName(route) +
                             (floatOutput ? ", float" : ", 16-bit"));
                ScopedStream handle(
                    OpenStream(route, entry.m4aPath, file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
                ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
                EXPECT_TRUE(SameBytes(ExpectedBytes(source, entry.bits, floatOutput),
                                      ReadToEnd(handle, 1 << 20), BytesPerSample(floatOutput)));
                EXPECT_EQ(handle.Free(), 1);
            }
        }
    }
}

// One sample at a time (one frame for 6 and 8 channels, which come out in
// whole frames only; every other count gets exactly one sample per request),
// an odd size, a whole packet, and far more than a packet; a buffer at an odd
// address as well.
TEST_F(StreamDecodeTest, RequestSizesAndBufferAlignmentDoNotChangeTheBytes) {
    for (const FixtureEntry &entry : LoadManifest()) {
        const std::vector<int32_t> source =
            InDeliveredOrder(ReadSourceSamples(entry), entry.channels);
        const std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const TrackLayout track = ParseAlacTrack(file);
        ASSERT_TRUE(track.found) << entry.name;
        for (bool floatOutput : {false, true}) {
            const uint32_t sample = BytesPerSample(floatOutput);
            const uint32_t frame = sample * uint32_t(entry.channels);
            const bool wholeFrames = entry.channels == 6 || entry.channels == 8;
            const uint32_t packet = track.durations[0] * frame;
            const std::vector<uint8_t> expected = ExpectedBytes(source, entry.bits, floatOutput);
            struct {
                uint32_t size;
                uint32_t misalign;
            } const reads[] = {{wholeFrames ? frame : sample, 0},
                               {399, 0},
                               {packet, 0},
                               {1 << 20, 0},
                               {packet, 1},
                               {1 << 20, 2}};
            for (const auto &read : reads) {
                SCOPED_TRACE(entry.name + (floatOutput ? " float" : " 16-bit") + ", requests of " +
                             std::to_string(read.size) + " at +" + std::to_string(read.misalign));
                ScopedStream handle(OpenStream(Route::Memory, entry.m4aPath, file,
                                               floatOutput ? ZELK_SAMPLE_FLOAT : 0));
                ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
                EXPECT_TRUE(
                    SameBytes(expected, ReadToEnd(handle, read.size, read.misalign), int(sample)));
                handle.Free();
            }
        }
    }
}

// Known decoded frames in the packet's channel order, centre first: 6 and 8
// channels come out in the host's order, L R C, then LFE and the surrounds
// (6 channels: C L R Ls Rs LFE -> L R C LFE Ls Rs; 8: C Lc Rc L R Ls Rs LFE
// -> L R C LFE Ls Rs Lc Rc); every other count as the packet holds it. The
// fixtures show the same against ffmpeg's source layouts.
TEST_F(StreamDecodeTest, SixAndEightChannelsComeInTheHostOrderTheRestInThePacketOrder) {
    struct Case {
        int channels;
        std::vector<int32_t> decoded;
        std::vector<int32_t> delivered;
    } const cases[] = {
        {1, {10}, {10}},
        {2, {10, 20}, {10, 20}},
        {3, {10, 20, 30}, {10, 20, 30}},
        {4, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {5, {10, 20, 30, 40, 50}, {10, 20, 30, 40, 50}},
        {6, {10, 20, 30, 40, 50, 60}, {20, 30, 10, 60, 40, 50}},
        {7, {10, 20, 30, 40, 50, 60, 70}, {10, 20, 30, 40, 50, 60, 70}},
        {8, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 5, 1, 8, 6, 7, 2, 3}},
    };
    for (const Case &c : cases) {
        // Two frames: the known one, and its negation.
        std::vector<int32_t> packetSamples = c.decoded, expected = c.delivered;
        for (int32_t v : c.decoded)
            packetSamples.push_back(-v);
        for (int32_t v : c.delivered)
            expected.push_back(-v);
        SynthFile synth;
        synth.channels = c.channels;
        synth.framesPerPacket = 2;
        synth.packets = {VerbatimPacket(c.channels, 16, 2, packetSamples)};
        synth.timeToSample = {{1, 2}};
        const std::vector<uint8_t> file = BuildM4a(synth);
        for (bool floatOutput : {false, true}) {
            SCOPED_TRACE(std::to_string(c.channels) + (floatOutput ? " float" : " 16-bit"));
            ScopedStream handle(
                OpenStream(Route::Memory, "", file, floatOutput ? ZELK_SAMPLE_FLOAT : 0));
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_TRUE(SameBytes(ExpectedBytes(expected, 16, floatOutput),
                                  ReadToEnd(handle, 1 << 16), int(BytesPerSample(floatOutput))));
            handle.Free();
        }
    }
}

// Delivery keeps whole frames for 6 channels: 10 bytes hold none, 30 hold two.
TEST_F(StreamDecodeTest, SixChannelRequestsSmallerThanAFrameWait) {
    SynthFile synth;
    synth.channels = 6;
    synth.framesPerPacket = 4;
    synth.packets = {VerbatimPacket(6, 16, 4, RandomSamples(4, 6, 16, 7))};
    synth.timeToSample = {{1, 4}};
    const std::vector<uint8_t> file = BuildM4a(synth);
    ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
    ASSERT_NE(handle, 0u);
    uint8_t buffer[64];
    EXPECT_EQ(ZELK_StreamGetData(handle, buffer, 10), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 0);
    EXPECT_EQ(ZELK_StreamGetData(handle, buffer, 30), 24u);
    EXPECT_EQ(ZELK_StreamGetData(handle, buffer, 64), 24u); // the last two frames
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 1);
    handle.Free();
}

// A stereo 16-bit stream of 100-frame packets: 399 bytes cannot take a whole
// packet, so the request goes through the stream's buffer and gets whole
// samples only; the rest of that packet follows, then the next packet.
TEST_F(StreamDecodeTest, OddRequestOfAStereoStreamGetsWholeSamples) {
    const std::vector<int32_t> a = RandomSamples(100, 2, 16, 1), b = RandomSamples(100, 2, 16, 2);
    SynthFile synth;
    synth.framesPerPacket = 100;
    synth.packets = {VerbatimPacket(2, 16, 100, a), VerbatimPacket(2, 16, 100, b)};
    synth.timeToSample = {{2, 100}};
    const std::vector<uint8_t> file = BuildM4a(synth);
    ScopedStream handle(OpenStream(Route::Memory, "", file, 0));
    ASSERT_NE(handle, 0u);
    std::vector<uint8_t> got(800);
    EXPECT_EQ(ZELK_StreamGetData(handle, got.data(), 399), 398u);
    EXPECT_EQ(ZELK_StreamGetData(handle, got.data() + 398, 402), 402u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 0);
    std::vector<int32_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_TRUE(SameBytes(ExpectedBytes(both, 16, false), got, 2));
    uint8_t rest[4];
    EXPECT_EQ(ZELK_StreamGetData(handle, rest, 4), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(handle), 1);
    handle.Free();
}

} // namespace
