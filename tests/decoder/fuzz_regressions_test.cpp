// Faults found by the fuzzers (fuzz/), each pinned by its minimised input.
#include "decoder/alac_decoder.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

// A bare configuration record: stereo 16-bit 44.1 kHz with the given length.
void Record(uint8_t *cookie, uint32_t framesPerPacket) {
    const uint8_t fields[24] = {uint8_t(framesPerPacket >> 24),
                                uint8_t(framesPerPacket >> 16),
                                uint8_t(framesPerPacket >> 8),
                                uint8_t(framesPerPacket),
                                0,
                                16,
                                40,
                                10,
                                14,
                                2,
                                0,
                                255,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0xac,
                                0x44};
    for (int i = 0; i < 24; i++)
        cookie[i] = fields[i];
}

// The cookie's frame length went straight into three calloc calls: the
// file found by fuzz_stream (tests/stream/fuzz_inputs/huge_frame_length.m4a)
// carries 0x157f0010 and asked for three 1.3 GiB work buffers, and the
// stream then for its PCM buffer. Lengths above kMaxFramesPerPacket are
// refused before anything is allocated or stored.
TEST(FuzzRegressionDecoder, HugeFrameLengthIsRefusedBeforeAllocating) {
    const struct {
        uint32_t framesPerPacket;
        int status;
    } cases[] = {
        {4096, AlacStatusOk},
        {kMaxFramesPerPacket, AlacStatusOk},
        {kMaxFramesPerPacket + 1, AlacStatusInvalid},
        {0x157f0010, AlacStatusInvalid},
        {0xffffffff, AlacStatusInvalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.framesPerPacket);
        uint8_t cookie[24];
        Record(cookie, c.framesPerPacket);
        AlacDecoder decoder;
        AlacDecoderReset(&decoder);
        EXPECT_EQ(AlacDecoderConfigure(&decoder, cookie, sizeof cookie), c.status);
        if (c.status == AlacStatusOk) {
            EXPECT_EQ(decoder.config.framesPerPacket, c.framesPerPacket);
            ASSERT_NE(decoder.bufferU, nullptr);
            EXPECT_EQ(decoder.bufferU[c.framesPerPacket - 1], 0);
        } else {
            EXPECT_EQ(decoder.config.framesPerPacket, 0u);
            EXPECT_EQ(decoder.bufferU, nullptr);
            EXPECT_EQ(decoder.bufferV, nullptr);
            EXPECT_EQ(decoder.residualBuffer, nullptr);
        }
        AlacDecoderRelease(&decoder);
    }
}

} // namespace
