// Files found by fuzz_stream (fuzz/) that broke stream creation or playback,
// each with its minimised input in tests/stream/fuzz_inputs/.
#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "stream/stream_create.h"
#include "support/test_paths.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> FuzzInput(const char *name) {
    const std::string path = std::string(SourceDir()) + "/tests/stream/fuzz_inputs/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 569-byte file whose cookie gives 0x157f0010 samples per frame made
// creation allocate 5.5 GiB (three work buffers and the PCM buffer). It is
// now refused as not an ALAC file, and nothing is left open.
TEST(FuzzRegressionStream, HugeFrameLengthFileIsRefused) {
    const std::vector<uint8_t> file = FuzzInput("huge_frame_length.m4a");
    ASSERT_EQ(file.size(), 569u);
    const uint32_t filesBefore = ZELK_TestOpenFileCount();
    const uint32_t streamsBefore = ZELK_TestLiveStreamCount();
    for (uint32_t flags : {0u, uint32_t(ZELK_SAMPLE_FLOAT)}) {
        EXPECT_EQ(ZELK_ALAC_StreamCreateFile(1, file.data(), 0, file.size(), flags), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
    }
    EXPECT_EQ(ZELK_TestOpenFileCount(), filesBefore);
    EXPECT_EQ(ZELK_TestLiveStreamCount(), streamsBefore);
}

// A stereo float file (found by fuzz_stream; the input's last 4 bytes are the
// harness's control word) whose first packet is a lone end element: the
// decoder reports a full packet but writes no sample. Decoded straight into
// a large request, the stream handed back whatever the caller's buffer held;
// through small requests, zeros or an earlier packet. Every route now
// delivers silence there.
TEST(FuzzRegressionStream, UnwrittenSamplesAreSilenceWhateverTheBufferHeld) {
    std::vector<uint8_t> file = FuzzInput("unwritten_samples_delivered.bin");
    ASSERT_EQ(file.size(), 840u);
    file.resize(file.size() - 4);
    for (const uint32_t request : {1u << 20, 1000u}) {
        for (const uint8_t fill : {uint8_t(0x00), uint8_t(0xaa)}) {
            SCOPED_TRACE(testing::Message() << "request " << request << " fill " << int(fill));
            const uint32_t handle =
                ZELK_ALAC_StreamCreateFile(1, file.data(), 0, file.size(), ZELK_SAMPLE_FLOAT);
            ASSERT_NE(handle, 0u);
            std::vector<uint8_t> out;
            std::vector<uint8_t> buffer(request);
            while (out.size() < 65536) {
                memset(buffer.data(), fill, buffer.size());
                const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), request);
                ASSERT_NE(got, 0xffffffffu);
                out.insert(out.end(), buffer.begin(), buffer.begin() + got);
                if (ZELK_StreamHasEnded(handle) || got == 0) break;
            }
            ZELK_StreamFree(handle);
            ASSERT_GE(out.size(), 32768u);
            out.resize(32768); // the first packet: 4096 stereo float frames
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), 32768);
        }
    }
}

// Everything a stream delivers from a memory block, in requests of the given size.
std::vector<uint8_t> PlayMemory(const std::vector<uint8_t> &file, uint32_t request) {
    std::vector<uint8_t> out;
    const uint32_t handle = ZELK_ALAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
    EXPECT_NE(handle, 0u);
    if (handle == 0) return out;
    std::vector<uint8_t> buffer(request);
    for (;;) {
        const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), request);
        if (got == 0xffffffffu) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (ZELK_StreamHasEnded(handle) || got == 0) break;
    }
    ZELK_StreamFree(handle);
    return out;
}

// A movie box without chunk offsets, then a 65535-byte "free" box and the
// "mdat" box. A download that had brought less than the "free" box when the
// stream was made could not skip it; the walk went on reading box headers
// inside it, found an "mdat" header there and took packets from the wrong
// place (found by fuzz_stream). A skip never leaves the walk inside a box: it
// waits for the bytes while the download brings them, and a download that
// ends first gives no stream rather than a wrong one.
TEST(FuzzRegressionStream, BoxTheDownloadCannotSkipYetIsNotParsedInside) {
    std::vector<uint8_t> file = FuzzInput("progressive_walk_diverges.bin");
    ASSERT_EQ(file.size(), 66545u);
    file.resize(file.size() - 4);
    const std::vector<uint8_t> whole = PlayMemory(file, 1u << 20); // a stream, whatever it plays

    for (bool arrives : {false, true}) {
        SCOPED_TRACE(arrives ? "the rest arrives" : "the download ends there");
        const uint32_t filesBefore = ZELK_TestOpenFileCount();
        ZELK_FILE feed = ZELK_TestFileOpenFeed(file.data(), file.size(), 0);
        ASSERT_NE(feed, nullptr);
        ZELK_TestFeedSetAvailable(feed, 30000);
        if (!arrives) ZELK_TestFeedFinish(feed);
        std::thread download([&] {
            if (!arrives) return;
            usleep(20000);
            ZELK_TestFeedSetAvailable(feed, file.size());
            ZELK_TestFeedFinish(feed);
        });
        const uint32_t handle = CreateAlacStream(feed, 0);
        download.join();
        if (arrives) {
            EXPECT_NE(handle, 0u);
        }
        if (handle == 0) {
            FileClose(feed);
        } else {
            // A stream that is made must play what the whole file plays.
            ZELK_TestFeedSetAvailable(feed, file.size());
            ZELK_TestFeedFinish(feed);
            std::vector<uint8_t> played;
            std::vector<uint8_t> buffer(1u << 20);
            for (;;) {
                const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), buffer.size());
                ASSERT_NE(got, 0xffffffffu);
                played.insert(played.end(), buffer.begin(), buffer.begin() + got);
                if (ZELK_StreamHasEnded(handle) || got == 0) break;
            }
            ZELK_StreamFree(handle);
            if (arrives)
                EXPECT_EQ(played, whole);
            else
                EXPECT_TRUE(played.size() <= whole.size() &&
                            std::equal(played.begin(), played.end(), whole.begin()));
        }
        EXPECT_EQ(ZELK_TestOpenFileCount(), filesBefore);
    }
}

} // namespace
