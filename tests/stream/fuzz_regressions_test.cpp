// Files found by fuzz_stream (fuzz/) that broke stream creation or playback,
// each with its minimised input in tests/stream/fuzz_inputs/.
#include "plugin/zelkalac.h"
#include "support/test_paths.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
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

} // namespace
