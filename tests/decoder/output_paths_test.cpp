// The output loops of the packet decoder (unmixing, low bits put back, 16-bit
// and float conversion) and the reading of the low bits, against a plain
// computation of the same samples. Predictor order 0 makes each channel's
// samples its residuals, so the expected output follows from the packet's
// inputs alone; fill elements in front move the element to every bit offset.
#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/packet_decoder.h"
#include "support/packet_writer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

namespace {

struct Case {
    uint32_t channels;   // of the element: 1 (a single channel element) or 2 (a pair)
    uint32_t stride;     // channels of the stream, the element's first; the rest stay silent
    uint32_t sampleBits; // 16..24
    uint32_t shiftBytes; // 0..2
    uint32_t count;      // samples per channel, at most 64
    uint32_t fills;      // empty fill elements before the channel element (7 bits each)
    uint32_t mixShift;
    int32_t mixWeight;
};

int32_t Expected16(int32_t z, uint32_t d) {
    return (int16_t)(uint16_t)(((int64_t)z * 65536) >> d);
}

float ExpectedFloat(int32_t z, uint32_t d) {
    float scale = 1.0f;
    for (uint32_t i = 1; i < d; i++)
        scale *= 0.5f;
    return (float)z * scale;
}

void CheckCase(const Case &c, std::mt19937 &rng) {
    const AlacConfig config = MakeConfig(64, c.stride, c.sampleBits);
    const uint32_t width = c.sampleBits - 8 * c.shiftBytes + (c.channels == 2 ? 1 : 0);
    // Residuals the encoder can write: 2|r| < 2^width.
    const int32_t bound = width >= 2 ? (1 << (width - 1)) - 1 : 0;
    std::uniform_int_distribution<int32_t> residual(-bound, bound);
    std::vector<CompressedChannel> channels(c.channels);
    for (auto &channel : channels) {
        channel.residuals.resize(c.count);
        for (auto &r : channel.residuals)
            r = residual(rng);
    }
    std::vector<uint16_t> low(c.shiftBytes ? c.count * c.channels : 0);
    for (auto &l : low)
        l = (uint16_t)(rng() & ((1u << (8 * c.shiftBytes)) - 1));

    BitWriter writer;
    for (uint32_t i = 0; i < c.fills; i++)
        PutFillElement(writer, 0);
    PutChannelElementHeader(writer, c.channels == 2 ? kChannelPair : kSingleChannel, c.shiftBytes,
                            false, c.count < 64 ? (int64_t)c.count : -1);
    PutCompressedPayload(writer, config, channels, c.mixShift, c.mixWeight, c.shiftBytes, low);
    PutEndElement(writer);
    PacketBuffer packet(writer.bytes, 0xff);

    // The values the rules give, before conversion.
    std::vector<int32_t> values(c.count * c.channels);
    const uint32_t L = 8 * c.shiftBytes;
    for (uint32_t i = 0; i < c.count; i++) {
        uint32_t x = (uint32_t)channels[0].residuals[i];
        uint32_t y = 0;
        if (c.channels == 2) {
            const uint32_t v = (uint32_t)channels[1].residuals[i];
            y = v;
            if (c.mixWeight != 0) {
                x = x + v - (uint32_t)((int32_t)(v * (uint32_t)c.mixWeight) >> (c.mixShift & 31));
                y = x - v;
            }
        }
        if (L) {
            x = x << L | low[c.channels * i];
            if (c.channels == 2) y = y << L | low[2 * i + 1];
        }
        values[c.channels * i] = (int32_t)x;
        if (c.channels == 2) values[2 * i + 1] = (int32_t)y;
    }

    // The vector loops and the portable ones.
    ScopedDecoder decoder(config);
    std::vector<AlacVectorUnits> units = {VectorUnitsNone};
    for (AlacVectorUnits unit : {VectorUnitsSse41, VectorUnitsAvx2})
        if (unit <= DetectVectorUnits()) units.push_back(unit);
    for (AlacVectorUnits unit : units)
        for (int floatOutput = 0; floatOutput < 2; floatOutput++) {
            SCOPED_TRACE(testing::Message() << "units " << (int)unit << " float " << floatOutput);
            AlacDecoderUseVectorUnits(&decoder.decoder, unit);
            std::vector<uint8_t> out(64 * c.stride * 4, 0x5a);
            BitReader reader;
            BitReaderInit(&reader, packet.data, packet.length);
            uint32_t framesDecoded = 0;
            ASSERT_EQ(DecodeAlacPacket(&decoder.decoder, packet.data, packet.length, out.data(), 64,
                                       c.stride, &framesDecoded, floatOutput),
                      AlacStatusOk);
            ASSERT_EQ(framesDecoded, c.count);
            for (uint32_t i = 0; i < c.count; i++)
                for (uint32_t k = 0; k < c.stride; k++) {
                    const size_t at = (size_t)i * c.stride + k;
                    // Channels after the element's are silence.
                    const int32_t value = k < c.channels ? values[c.channels * i + k] : 0;
                    if (floatOutput) {
                        float got;
                        memcpy(&got, out.data() + 4 * at, 4);
                        ASSERT_EQ(got, ExpectedFloat(value, c.sampleBits)) << "sample " << at;
                    } else {
                        int16_t got;
                        memcpy(&got, out.data() + 2 * at, 2);
                        ASSERT_EQ(got, Expected16(value, c.sampleBits)) << "sample " << at;
                    }
                }
            // Nothing is written past the element's samples.
            const size_t size = floatOutput ? 4 : 2;
            for (size_t b = (size_t)c.count * c.stride * size; b < out.size(); b++)
                ASSERT_EQ(out[b], 0x5a);
        }
}

TEST(OutputPaths, RandomElementsMatchThePlainRules) {
    std::mt19937 rng(20261220);
    const int32_t weights[] = {0, 1, -1, 2, 3, 127, -128, -37};
    for (int n = 0; n < 600; n++) {
        Case c;
        c.channels = 1 + rng() % 2;
        c.stride = c.channels + (rng() % 2 ? rng() % 5 : 0);
        c.sampleBits = 16 + rng() % 9;
        c.shiftBytes = rng() % 3;
        if (c.sampleBits - 8 * c.shiftBytes < 2) c.shiftBytes = 1;
        c.count = rng() % 3 == 0 ? 64 : rng() % 64;
        c.fills = rng() % 8;
        c.mixShift = rng() % 3 == 0 ? rng() % 256 : rng() % 8;
        c.mixWeight = weights[rng() % 8];
        SCOPED_TRACE(testing::Message()
                     << "channels " << c.channels << " of " << c.stride << " bits " << c.sampleBits
                     << " shift " << c.shiftBytes << " count " << c.count << " fills " << c.fills
                     << " mix " << c.mixShift << "/" << c.mixWeight);
        CheckCase(c, rng);
        if (HasFatalFailure()) return;
    }
}

} // namespace
