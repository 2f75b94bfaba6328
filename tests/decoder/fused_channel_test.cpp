// Channels decoded with their entropy decoding and prediction in one loop give
// exactly what the reference decoder's residual code and prediction give:
// samples, status and reader position, on random single channels and pairs, on ones
// whose last channel is cut short or garbled, and the channels of the
// ffmpeg-made files take that path.
#include "container/box_walker.h"
#include "container/file_io.h"
#include "container/track_tables.h"
#include "decoder/alac_decoder.h"
#include "decoder/channel_header.h"
#include "decoder/channel_payload.h"
#include "decoder/fused_channel.h"
#include "decoder/predictor.h"
#include "decoder/rice_decoder.h"
#include "hostapi/host_api.h"
#include "support/fixtures.h"
#include "support/packet_writer.h"
#include "support/reference_decoder.h"
#include "support/track_lookups.h"
#include "support/vector_forms.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <vector>

namespace {

struct Outcome {
    int status = 0;
    std::vector<int32_t> first, second; // samples; compared only on success
    const uint8_t *current = nullptr;   // reader position afterwards
    uint32_t bitOffset = 0;
    uint64_t lastStart = 0; // bits from the data to the last channel's residuals
};

// The payload's headers read, and the reader standing at the first channel's
// residuals; width is the channels' sample width (one more for a pair).
struct PayloadStart {
    uint32_t width;
    BitReader reader;
    ChannelHeader headers[2];
};

PayloadStart ReadPayloadStart(const AlacConfig &config, const PacketBuffer &packet,
                              uint32_t channels) {
    PayloadStart start;
    start.width = config.sampleBits + (channels == 2 ? 1 : 0);
    BitReaderInit(&start.reader, packet.data, packet.length);
    uint32_t mixShift;
    int32_t mixWeight;
    ReadPayloadHeaders(&start.reader, channels, &mixShift, &mixWeight, start.headers);
    return start;
}

// The reference decoder's residual code, running sum and prediction, channel
// after channel, behind the payload's headers.
Outcome Reference(const AlacConfig &config, const PacketBuffer &packet, uint32_t count,
                  uint32_t channels) {
    Outcome outcome;
    PayloadStart start = ReadPayloadStart(config, packet, channels);
    const uint32_t width = start.width;
    BitReader &reader = start.reader;
    ChannelHeader *headers = start.headers;
    uint64_t pos = (uint64_t)(reader.current - packet.data) * 8 + reader.bitOffset;
    std::vector<int32_t> residuals(count);
    outcome.first.assign(count, 0);
    outcome.second.assign(count, 0);
    for (uint32_t ch = 0; ch < channels; ch++) {
        if (ch + 1 == channels) outcome.lastStart = pos;
        const RiceParams params = ChannelRiceParams(&config, headers[ch].historyFactor);
        const ReferenceRiceParams reference{params.initialHistory, params.historyMultiplier,
                                            params.kLimit};
        outcome.status =
            ReferenceRiceResiduals(packet.data, packet.length, packet.length + kPacketSpareBytes,
                                   &pos, reference, width, count, residuals.data());
        if (outcome.status != AlacStatusOk) break;
        ChannelHeader &header = headers[ch];
        if (header.mode != 0)
            ReferenceUnpredict(residuals.data(), residuals.data(), count, nullptr, 31, width, 0);
        ReferenceUnpredict(residuals.data(), (ch == 0 ? outcome.first : outcome.second).data(),
                           count, header.coefficients, header.predictorOrder, width,
                           header.denominatorShift);
    }
    outcome.current = packet.data + (pos >> 3);
    outcome.bitOffset = (uint32_t)(pos & 7);
    return outcome;
}

// The channels that the loop accepts through it alone, in the form for units;
// the others through the entropy decoder and then the portable filter.
Outcome Fused(const AlacConfig &config, const PacketBuffer &packet, uint32_t count,
              uint32_t channels, AlacVectorUnits units) {
    Outcome outcome;
    PayloadStart start = ReadPayloadStart(config, packet, channels);
    const uint32_t width = start.width;
    BitReader &reader = start.reader;
    ChannelHeader *headers = start.headers;
    std::vector<int32_t> residuals(count);
    outcome.first.assign(count, 0);
    outcome.second.assign(count, 0);
    for (uint32_t ch = 0; ch < channels; ch++) {
        RiceParams params = ChannelRiceParams(&config, headers[ch].historyFactor);
        std::vector<int32_t> &out = ch == 0 ? outcome.first : outcome.second;
        if (DecodeChannelFusedFor(units) != nullptr &&
            ChannelDecodesFused(&headers[ch], width, count)) {
            outcome.status = DecodeChannelFusedFor(units)(&params, &reader, &headers[ch],
                                                          out.data(), count, width);
            if (outcome.status != AlacStatusOk) break;
            continue;
        }
        uint32_t bitsUsed;
        outcome.status =
            DecodeRiceResiduals(&params, &reader, residuals.data(), count, width, &bitsUsed);
        if (outcome.status != AlacStatusOk) break;
        if (headers[ch].mode != 0)
            UnpredictChannelFor(VectorUnitsNone)(residuals.data(), residuals.data(), (int32_t)count,
                                                 nullptr, 31, width, 0);
        UnpredictChannelFor(VectorUnitsNone)(residuals.data(), out.data(), (int32_t)count,
                                             headers[ch].coefficients, headers[ch].predictorOrder,
                                             width, headers[ch].denominatorShift);
    }
    outcome.current = reader.current;
    outcome.bitOffset = reader.bitOffset;
    return outcome;
}

// The decoder's own payload routine, which picks the loop where its units
// allow.
Outcome Payload(AlacDecoder *decoder, const PacketBuffer &packet, uint32_t count, uint32_t channels,
                AlacVectorUnits units) {
    Outcome outcome;
    AlacDecoderUseVectorUnits(decoder, units);
    BitReader reader;
    BitReaderInit(&reader, packet.data, packet.length);
    uint32_t mixShift = 0;
    int32_t mixWeight = 0;
    outcome.status =
        DecodeChannelPayload(decoder, &reader, channels, count, 0, &mixShift, &mixWeight, true);
    outcome.first.assign(decoder->bufferU, decoder->bufferU + count);
    outcome.second.assign(decoder->bufferV, decoder->bufferV + count);
    if (channels == 1) outcome.second.assign(count, 0);
    outcome.current = reader.current;
    outcome.bitOffset = reader.bitOffset;
    return outcome;
}

// Residuals that exercise the code: Laplacian of a random scale, stretches of
// zeros (zero runs, including ones of 65535 and more), and full-width values
// (escapes).
std::vector<int32_t> RandomResiduals(std::mt19937 &rng, uint32_t count, uint32_t width) {
    const double scales[] = {0.3, 3, 40, 600, 9000};
    std::exponential_distribution<double> magnitude(
        1.0 / scales[std::uniform_int_distribution<int>(0, 4)(rng)]);
    const int32_t largest = (int32_t)((1u << (width - 1)) - 1);
    std::vector<int32_t> residuals(count);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t pick = rng() % 100;
        int64_t value;
        if (pick < 2)
            value = (int64_t)(rng() % (2u * (uint32_t)largest + 1)) - largest;
        else
            value = (int64_t)magnitude(rng) * ((rng() & 1) ? 1 : -1);
        if (value > largest) value = largest;
        if (value < -largest) value = -largest;
        residuals[i] = (int32_t)value;
        if (pick == 99) { // a stretch of zeros; in long channels one near 65535
            uint32_t run = count > 70000 && rng() % 4 == 0 ? 65530 + rng() % 12 : rng() % 300;
            for (uint32_t z = 0; z < run && i + 1 < count; z++)
                residuals[++i] = 0;
        }
    }
    return residuals;
}

CompressedChannel RandomChannel(std::mt19937 &rng, uint32_t count, uint32_t width, bool fastOrder) {
    CompressedChannel channel;
    channel.mode = rng() % 4 == 0 ? 1 + rng() % 15 : 0;
    channel.denominatorShift = rng() % 16;
    channel.historyFactor = rng() % 8;
    uint32_t order = fastOrder ? 4 + rng() % 5 : rng() % 32;
    // Coefficients near the 16-bit limits make the adapted ones wrap.
    int32_t range = rng() % 4 == 0 ? 32767 : 2000;
    for (uint32_t k = 0; k < order; k++) {
        int32_t c = std::uniform_int_distribution<int32_t>(-range, range)(rng);
        if (range == 32767 && rng() % 2) c = (c < 0 ? -32767 : 32767) - (c % 8);
        channel.coefficients.push_back((int16_t)c);
    }
    channel.residuals = RandomResiduals(rng, count, width);
    return channel;
}

enum class Damage { None, CutInLast, GarbledLast };

void ExpectSame(const Outcome &want, const Outcome &got, uint32_t count) {
    ASSERT_EQ(got.status, want.status);
    EXPECT_EQ(got.current, want.current);
    EXPECT_EQ(got.bitOffset, want.bitOffset);
    if (want.status != AlacStatusOk) return; // the packet is dropped
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(got.first[i], want.first[i]) << "first channel, sample " << i;
        ASSERT_EQ(got.second[i], want.second[i]) << "second channel, sample " << i;
    }
}

TEST(PayloadFused, MatchesResidualsThenPrediction) {
    std::mt19937 rng(20261220);
    const uint32_t frame = 4096;
    int fused = 0, failed = 0;
    for (int trial = 0; trial < 700; trial++) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const uint32_t channelCount = trial % 5 == 4 ? 1 : 2;
        const uint32_t bits = rng() % 4 == 0 ? 24 : 16;
        // A few long frames, for zero runs of 65535 and more.
        const bool longFrame = trial % 40 == 7;
        const AlacConfig config = MakeConfig(longFrame ? 300000 : frame, channelCount, bits);
        const uint32_t width = bits + (channelCount == 2 ? 1 : 0);
        // Short counts around the order, where the warm-up is all there is.
        uint32_t count = rng() % 4 == 0 ? 1 + rng() % 12 : 1 + rng() % frame;
        if (longFrame) count = 200000 + rng() % 100000;
        const Damage damage = (Damage)(trial % 3);
        std::vector<CompressedChannel> channels;
        for (uint32_t ch = 0; ch < channelCount; ch++) {
            channels.push_back(RandomChannel(rng, count, width, rng() % 8 != 0));
            if (rng() % 2) channels[ch].mode = 0;
        }
        BitWriter writer;
        PutCompressedPayload(writer, config, channels, 0, 0, 0, {});
        std::vector<uint8_t> bytes = writer.bytes;

        uint32_t length = (uint32_t)bytes.size();
        if (damage != Damage::None) {
            PacketBuffer whole(bytes);
            uint64_t start = Reference(config, whole, count, channelCount).lastStart;
            uint32_t startByte = (uint32_t)(start / 8) + 1;
            if (startByte >= length) continue; // no bytes of the last channel to damage
            if (damage == Damage::CutInLast)
                length = startByte + rng() % (length - startByte);
            else
                for (uint32_t i = startByte; i < length; i++)
                    bytes[i] = (uint8_t)rng();
        }
        PacketBuffer packet(bytes.data(), length);
        ScopedDecoder decoder(config);
        ASSERT_NE(decoder.decoder.bufferU, nullptr);

        for (const CompressedChannel &channel : channels) {
            ChannelHeader header;
            header.mode = (uint8_t)channel.mode;
            header.predictorOrder = (uint8_t)channel.coefficients.size();
            const bool expected = header.mode == 0 && header.predictorOrder >= 4 &&
                                  header.predictorOrder <= 8 &&
                                  count > header.predictorOrder + 1u && width <= 26;
            ASSERT_EQ(ChannelDecodesFused(&header, width, count), expected);
            ASSERT_EQ(DecodeChannelFusedFor(VectorUnitsNone), nullptr);
            fused += expected;
        }

        Outcome want = Reference(config, packet, count, channelCount);
        failed += want.status != AlacStatusOk;
        // Every form of the loop this processor runs, alone and in the
        // payload routine, and the payload routine without vector units.
        for (AlacVectorUnits units : VectorFormsToTest()) {
            SCOPED_TRACE(VectorFormName(units));
            ExpectSame(want, Payload(&decoder.decoder, packet, count, channelCount, units), count);
            if (units != VectorUnitsNone)
                ExpectSame(want, Fused(config, packet, count, channelCount, units), count);
        }
        if (damage == Damage::None) {
            EXPECT_EQ(want.status, AlacStatusOk);
        }
    }
    EXPECT_GT(fused, 300);
    EXPECT_GT(failed, 50);
}

// Full-scale noise drives the history to about 2^9 times the mean value, up
// to 2^24 for 16-bit residuals, so the code parameter reaches the k limit
// unless the limit is above 15. The short-word path must clamp it there as
// the complete step does: without the clamp the forms misread these channels.
TEST(PayloadFused, FullScaleNoiseAtEveryKLimit) {
    struct Row {
        uint32_t audioBits, residualBits;
    };
    const Row rows[] = {{16, 16}, {24, 16}, {24, 24}};
    std::mt19937 rng(2412);
    for (const Row &row : rows) {
        for (uint32_t kLimit = 1; kLimit <= 24; kLimit++) {
            const uint32_t channelCount = kLimit % 2 ? 1 : 2;
            SCOPED_TRACE(testing::Message() << row.audioBits << "-bit audio, " << row.residualBits
                                            << "-bit residuals, k limit " << kLimit << ", "
                                            << channelCount << " channel(s)");
            const uint32_t count = 2048;
            AlacConfig config = MakeConfig(count, channelCount, row.audioBits);
            config.riceKLimit = (uint8_t)kLimit;
            const int32_t largest = (1 << (row.residualBits - 1)) - 1;
            std::uniform_int_distribution<int32_t> noise(-largest, largest);
            std::vector<CompressedChannel> channels(channelCount);
            for (uint32_t ch = 0; ch < channelCount; ch++) {
                CompressedChannel &channel = channels[ch];
                channel.denominatorShift = 9;
                channel.historyFactor = 4;
                const uint32_t order = 4 + (kLimit + ch) % 5;
                for (uint32_t k = 0; k < order; k++)
                    channel.coefficients.push_back((int16_t)(k == 0 ? 512 : -64));
                for (uint32_t i = 0; i < count; i++)
                    channel.residuals.push_back(noise(rng));
            }
            BitWriter writer;
            PutCompressedPayload(writer, config, channels, 0, 0, 0, {});
            PacketBuffer packet(writer.bytes);
            const Outcome want = Reference(config, packet, count, channelCount);
            ASSERT_EQ(want.status, AlacStatusOk);
            for (AlacVectorUnits units : VectorFormsToTest()) {
                if (units == VectorUnitsNone) continue;
                SCOPED_TRACE(VectorFormName(units));
                ExpectSame(want, Fused(config, packet, count, channelCount, units), count);
            }
        }
    }
}

TEST(PayloadFused, OtherChannelsTakeTheTwoPassPath) {
    ChannelHeader header;
    memset(&header, 0, sizeof header);
    struct Case {
        uint8_t mode, order;
        uint32_t width, count;
    };
    const Case cases[] = {
        {0, 3, 17, 4096}, {0, 9, 17, 4096}, {1, 6, 17, 4096},
        {0, 6, 27, 4096}, {0, 6, 33, 4096}, {0, 6, 17, 7},
    };
    for (const Case &c : cases) {
        header.mode = c.mode;
        header.predictorOrder = c.order;
        EXPECT_FALSE(ChannelDecodesFused(&header, c.width, c.count))
            << "mode " << (int)c.mode << " order " << (int)c.order << " width " << c.width
            << " count " << c.count;
    }
    EXPECT_FALSE(ChannelDecodesFused(nullptr, 17, 4096));
}

// The compressed channels of the stereo files: how many the loop takes (the
// files' decoding to their source is checked elsewhere).
TEST(PayloadFused, RealStereoChannelsAreFused) {
    int checkedFiles = 0;
    for (const FixtureEntry &entry : LoadManifest()) {
        if (entry.channels != 2 || entry.kind != "music") continue;
        SCOPED_TRACE(entry.name);
        std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        ASSERT_FALSE(file.empty());
        HostFile handle = FileOpen(1, file.data(), 0, file.size(), 0);
        ASSERT_NE(handle, nullptr);
        TrackTables tables;
        memset(&tables, 0, sizeof tables);
        ASSERT_EQ(WalkMp4Boxes(handle, &tables, false), 1);
        AlacDecoder decoder;
        AlacDecoderReset(&decoder);
        ASSERT_EQ(AlacDecoderConfigure(&decoder, tables.cookie, tables.cookieLength), AlacStatusOk);
        int channels = 0, fused = 0;
        for (uint32_t i = 0; i < tables.packetCount; i++) {
            uint32_t duration = 0, size = 0;
            ASSERT_TRUE(GetPacketInfo(&tables, i, &duration, &size));
            std::vector<uint8_t> bytes(size);
            ASSERT_EQ(FileSeek(handle, GetPacketOffset(&tables, i)), 1);
            ASSERT_EQ(FileRead(handle, bytes.data(), size), size);
            PacketBuffer packet(bytes);
            BitReader reader;
            BitReaderInit(&reader, packet.data, packet.length);
            if (ReadBits(&reader, 3) != kChannelPair) continue;
            ReadBits(&reader, 16); // tag and reserved bits
            uint32_t flags = ReadBits(&reader, 4);
            if (flags & 1) continue; // verbatim
            uint32_t count = decoder.config.framesPerPacket;
            if (flags & 8) {
                count = ReadBits(&reader, 16) << 16;
                count |= ReadBits(&reader, 16);
            }
            const uint32_t width = decoder.config.sampleBits - 8 * ((flags >> 1) & 3) + 1;
            ChannelHeader headers[2];
            uint32_t mixShift;
            int32_t mixWeight;
            ReadPayloadHeaders(&reader, 2, &mixShift, &mixWeight, headers);
            for (const ChannelHeader &header : headers) {
                channels++;
                fused += ChannelDecodesFused(&header, width, count) ? 1 : 0;
            }
        }
        ReleaseTrackTables(&tables);
        FileClose(handle);
        AlacDecoderRelease(&decoder);
        ASSERT_GT(channels, 0);
        // ffmpeg picks orders 4 to 8 for music; nearly every channel qualifies.
        EXPECT_GE(fused * 10, channels * 9) << fused << " of " << channels;
        checkedFiles++;
    }
    EXPECT_GT(checkedFiles, 0);
}

} // namespace
