// The shuffle forms of the 6- and 8-channel reorder against the table, on
// random samples, every count of frames from 0 to 40, at every alignment of
// the output, with guard bytes around it: the same bytes, nothing written
// outside the frames (a frame of 6 is stored 16 bytes at a time).
#include "stream/channel_reorder.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <stdint.h>
#include <vector>

namespace {

TEST(ChannelReorder, ShuffleGivesTheTableBytesAndStaysInsideTheFrames) {
    std::mt19937 rng(61);
    for (uint32_t channels : {6u, 8u}) {
        for (uint32_t frames = 0; frames <= 40; frames++) {
            std::vector<uint16_t> in(size_t(frames) * channels);
            for (uint16_t &v : in)
                v = (uint16_t)rng();
            const size_t bytes = in.size() * sizeof(uint16_t);
            for (size_t offset = 0; offset < 16; offset++) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << frames
                                                << " frames, offset " << offset);
                std::vector<uint8_t> expected(bytes + 48, 0xA5), got(bytes + 48, 0xA5);
                CopyReorderedFrames16(expected.data() + 16 + offset, in.data(), frames, channels);
                CopyReorderedShorts(got.data() + 16 + offset, in.data(), frames, channels);
                ASSERT_EQ(got, expected);
            }
            // The table form itself: output channel k is input channel order[k].
            if (frames > 0) {
                std::vector<uint16_t> out(in.size());
                CopyReorderedFrames16((uint8_t *)out.data(), in.data(), frames, channels);
                const uint8_t *order = channels == 6 ? Reorder6 : Reorder8;
                for (uint32_t f = 0; f < frames; f++)
                    for (uint32_t k = 0; k < channels; k++)
                        ASSERT_EQ(out[f * channels + k], in[f * channels + order[k]]);
            }
        }
    }
}

// The 32-bit copy (float output, shuffled on x86) against the plain
// per-sample copy through the tables, random bit patterns (NaNs among them,
// which a shuffle moves unchanged).
TEST(ChannelReorder, WordShuffleGivesTheTableBytesAndStaysInsideTheFrames) {
    std::mt19937 rng(62);
    for (uint32_t channels : {6u, 8u}) {
        const uint8_t *order = channels == 6 ? Reorder6 : Reorder8;
        for (uint32_t frames = 0; frames <= 40; frames++) {
            std::vector<uint32_t> in(size_t(frames) * channels);
            for (uint32_t &v : in)
                v = (uint32_t)rng();
            const size_t bytes = in.size() * sizeof(uint32_t);
            for (size_t offset = 0; offset < 16; offset++) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << frames
                                                << " frames, offset " << offset);
                std::vector<uint8_t> expected(bytes + 48, 0xA5), got(bytes + 48, 0xA5);
                for (uint32_t f = 0; f < frames; f++)
                    for (uint32_t k = 0; k < channels; k++)
                        memcpy(expected.data() + 16 + offset + (size_t(f) * channels + k) * 4,
                               &in[size_t(f) * channels + order[k]], 4);
                CopyReorderedFrames32(got.data() + 16 + offset, in.data(), frames, channels);
                ASSERT_EQ(got, expected);
            }
        }
    }
}

} // namespace
