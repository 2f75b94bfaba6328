// Truncated, bit-flipped and random packets: the decoder must return 0 or -50
// and never read outside the packet and its spare bytes. The buffers are
// exactly as large as the stream code makes them, so the address sanitizer of
// the sanitized build reports any read beyond. Every packet the decoder
// accepts must decode alike with the reference decoder.
#include "decoder/packet_decoder.h"

#include "support/packet_writer.h"
#include "support/reference_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

enum class Spare { Zero, Ones, Continuation };

// Decodes the first length bytes of packet. The spare bytes hold zeros, ones,
// or the bytes that followed in the full packet (a reused buffer: the headers
// read past the end then look valid, the hardest case for the bounds).
int DecodePrefix(AlacDecoder *decoder, const std::vector<uint8_t> &packet, uint32_t length,
                 Spare spare, bool floatOutput) {
    uint8_t *buffer = (uint8_t *)malloc((size_t)length + kPacketSpareBytes);
    if (length > 0) memcpy(buffer, packet.data(), length);
    for (uint32_t i = 0; i < kPacketSpareBytes; i++) {
        uint8_t fill = spare == Spare::Zero ? 0 : 0xff;
        if (spare == Spare::Continuation)
            fill = length + i < packet.size() ? packet[length + i] : (uint8_t)(i * 37);
        buffer[length + i] = fill;
    }
    const AlacConfig &config = decoder->config;
    std::vector<float> out((size_t)config.framesPerPacket * config.channelCount);
    BitReader reader;
    BitReaderInit(&reader, buffer, length);
    uint32_t count = 0;
    int status = DecodeAlacPacket(decoder, buffer, length, out.data(), config.framesPerPacket,
                                  config.channelCount, &count, floatOutput);
    EXPECT_TRUE(status == AlacStatusOk || status == AlacStatusInvalid) << status;
    if (status == AlacStatusOk) {
        EXPECT_LE(count, config.framesPerPacket);
        // Both start from zeros: an end element leaves later channels unwritten.
        const ReferenceConfig reference{config.framesPerPacket, config.sampleBits,
                                        config.riceMultiplier,  config.riceInitialHistory,
                                        config.riceKLimit,      config.channelCount};
        std::vector<float> expected(out.size());
        uint32_t expectedCount = 0;
        EXPECT_EQ(ReferenceDecodePacket(reference, buffer, length, length + kPacketSpareBytes,
                                        expected.data(), config.framesPerPacket, &expectedCount,
                                        floatOutput),
                  AlacStatusOk);
        EXPECT_EQ(expectedCount, count);
        EXPECT_EQ(memcmp(expected.data(), out.data(), out.size() * (floatOutput ? 4 : 2)), 0)
            << "samples differ from the reference decoder's";
    }
    free(buffer);
    return status;
}

struct Sample {
    AlacConfig config;
    std::vector<uint8_t> packet;
};

std::vector<int32_t> Wave(uint32_t count, int32_t amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> v(count);
    for (uint32_t i = 0; i < count; i++)
        v[i] = (int32_t)(rng() % (2 * (uint32_t)amplitude + 1)) - amplitude;
    for (uint32_t i = 0; i < count / 4; i++)
        v[(i * 7) % count] = 0;
    return v;
}

// Packets that use every part of the format: maximal headers (order 31 with
// 31 coefficients in both channels), low bits, partial counts, skipped
// elements, verbatim samples.
std::vector<Sample> MadePackets() {
    std::vector<Sample> samples;
    {
        AlacConfig config = MakeConfig(64, 2, 24);
        CompressedChannel a, b;
        a.residuals = Wave(64, 300, 1);
        b.residuals = Wave(64, 2000, 2);
        for (int k = 0; k < 31; k++) {
            a.coefficients.push_back((int16_t)(k * 100 - 1500));
            b.coefficients.push_back((int16_t)(700 - k * 50));
        }
        a.denominatorShift = 9;
        b.mode = 1;
        std::vector<uint16_t> low(128);
        for (size_t i = 0; i < low.size(); i++)
            low[i] = (uint16_t)(i * 13 & 0xff);
        BitWriter w;
        PutChannelElementHeader(w, kChannelPair, 1, false);
        PutCompressedPayload(w, config, {a, b}, 3, -5, 1, low);
        samples.push_back({config, w.bytes});
    }
    {
        AlacConfig config = MakeConfig(100, 3, 16);
        BitWriter w;
        PutDataStreamElement(w, true, 20);
        PutFillElement(w, 16);
        PutChannelElementHeader(w, kSingleChannel, 0, false, 80);
        CompressedChannel c;
        c.residuals = Wave(80, 5000, 3);
        c.coefficients = {1200, -300, 45, 7};
        c.denominatorShift = 10;
        PutCompressedPayload(w, config, {c}, 0, 0, 0, {});
        PutChannelElementHeader(w, kChannelPair, 0, true);
        PutVerbatimSamples(w, Wave(160, 30000, 4), 16);
        PutEndElement(w);
        samples.push_back({config, w.bytes});
    }
    {
        AlacConfig config = MakeConfig(48, 1, 32);
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 2, false);
        CompressedChannel c;
        c.residuals = Wave(48, 30000, 5);
        c.residuals[3] = 65000; // escapes
        c.coefficients = {500, 500, -200, 100, 3, 2, 1, 0};
        std::vector<uint16_t> low(48, 0xbeef);
        PutCompressedPayload(w, config, {c}, 0, 0, 2, low);
        samples.push_back({config, w.bytes});
    }
    return samples;
}

TEST(HostilePackets, EveryTruncationOfMadePackets) {
    for (const Sample &s : MadePackets()) {
        ScopedDecoder scoped(s.config);
        ASSERT_EQ(
            DecodePrefix(&scoped.decoder, s.packet, (uint32_t)s.packet.size(), Spare::Zero, false),
            AlacStatusOk);
        for (uint32_t length = 0; length < s.packet.size(); length++)
            for (Spare spare : {Spare::Zero, Spare::Ones, Spare::Continuation})
                DecodePrefix(&scoped.decoder, s.packet, length, spare, length & 1);
    }
}

TEST(HostilePackets, EveryBitFlipOfMadePackets) {
    for (const Sample &s : MadePackets()) {
        ScopedDecoder scoped(s.config);
        std::vector<uint8_t> flipped = s.packet;
        for (size_t bit = 0; bit < flipped.size() * 8; bit++) {
            flipped[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
            DecodePrefix(&scoped.decoder, flipped, (uint32_t)flipped.size(), Spare::Ones, bit & 1);
            flipped[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
        }
    }
}

TEST(HostilePackets, RandomBytesUnderOddConfigurations) {
    // Rice parameters and depths that no encoder writes: k limits above 16,
    // zero multipliers, widths from 1 to 33 bits.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        AlacConfig config = MakeConfig(1 + rng() % 300, 1 + rng() % 8, rng() % 34);
        config.riceKLimit = (uint8_t)(rng() % 40);
        config.riceMultiplier = (uint8_t)rng();
        config.riceInitialHistory = (uint8_t)rng();
        ScopedDecoder scoped(config);
        std::vector<uint8_t> packet(rng() % 400);
        for (uint8_t &b : packet)
            b = (uint8_t)rng();
        // Start most packets with a plausible channel element header.
        if (packet.size() >= 3 && rng() % 4) {
            packet[0] = (uint8_t)((rng() % 2) << 5);
            packet[1] = 0;
            packet[2] = (uint8_t)(packet[2] & 0x1f);
        }
        DecodePrefix(&scoped.decoder, packet, (uint32_t)packet.size(),
                     round % 3 == 0 ? Spare::Ones : Spare::Continuation, round & 1);
    }
}

// The longest stretch read without an end test: a pair element that begins
// on the last bit of the only data byte (after a 7-bit fill element), with a
// partial count and 31 coefficients in both channel headers, all of it in the
// spare bytes. Its last coefficient's load ends 138 bytes past the data.
TEST(HostilePackets, LongestHeadersBeginOnTheLastBit) {
    AlacConfig config = MakeConfig(64, 2, 16);
    ScopedDecoder scoped(config);
    BitWriter w;
    PutFillElement(w, 0);
    ASSERT_EQ(w.bitCount, 7u);
    PutChannelElementHeader(w, kChannelPair, 0, false, 64);
    CompressedChannel a, b;
    a.residuals = b.residuals = Wave(64, 100, 9);
    a.coefficients = b.coefficients = std::vector<int16_t>(31, -1);
    PutCompressedPayload(w, config, {a, b}, 0, 0, 0, {});
    ASSERT_GT(w.bytes.size(), 139u);
    for (bool floatOutput : {false, true})
        EXPECT_EQ(DecodePrefix(&scoped.decoder, w.bytes, 1, Spare::Continuation, floatOutput),
                  AlacStatusInvalid);
    EXPECT_EQ(DecodePrefix(&scoped.decoder, w.bytes, (uint32_t)w.bytes.size(), Spare::Zero, 0),
              AlacStatusOk);
}

// The largest low-bits skip: a partial count near 2^32 is refused by the
// sample count check, and a full frame of two-byte low bits in a tiny packet
// must fail before the reader moves past the buffer.
TEST(HostilePackets, LowBitsLongerThanThePacket) {
    AlacConfig config = MakeConfig(1u << 20, 2, 32);
    ScopedDecoder scoped(config);
    BitWriter w;
    PutChannelElementHeader(w, kChannelPair, 2, false);
    w.Put(0, 16);
    w.Put(0, 32); // two channel headers of order 0
    w.Put(0, 64);
    EXPECT_EQ(DecodePrefix(&scoped.decoder, w.bytes, (uint32_t)w.bytes.size(), Spare::Zero, 0),
              AlacStatusInvalid);
}

} // namespace
