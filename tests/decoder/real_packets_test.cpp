// Packets of ffmpeg-made files (from signals we synthesize) decode to exactly
// the source samples, in 16-bit and float output. The files are opened as
// host memory files and walked by the box walker; every packet is read where
// the sample tables put it, with the size they give.
#include "container/box_walker.h"
#include "container/file_io.h"
#include "container/track_tables.h"
#include "decoder/alac_decoder.h"
#include "decoder/packet_decoder.h"
#include "hostapi/host_api.h"
#include "support/fixtures.h"
#include "support/track_lookups.h"

#include <gtest/gtest.h>

#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

// Decoded channel that holds source channel k (the source is in ffmpeg's order
// of its layout, the decoder's output in the order of the ALAC elements). For
// 6 and 8 channels this is the stream layer's reordering.
const int kDecodedForSource[9][8] = {
    {},
    {0},
    {0, 1},
    {1, 2, 0},                // 3.0: L R C          <- C L R
    {1, 2, 0, 3},             // 4.0: L R C Cs       <- C L R Cs
    {1, 2, 0, 3, 4},          // 5.0: L R C Ls Rs    <- C L R Ls Rs
    {1, 2, 0, 5, 3, 4},       // 5.1: L R C LFE Ls Rs <- C L R Ls Rs LFE
    {1, 2, 0, 6, 3, 4, 5},    // 6.1: L R C LFE Ls Rs Cs <- C L R Ls Rs Cs LFE
    {3, 4, 0, 7, 5, 6, 1, 2}, // 7.1(wide): L R C LFE Ls Rs Lc Rc <- C Lc Rc L R Ls Rs LFE
};

struct RealTrack {
    std::vector<uint8_t> cookie;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> durations;
};

// Walks the file through the host's memory file and reads every packet.
RealTrack LoadTrack(const FixtureEntry &entry) {
    RealTrack track;
    std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    if (file.empty() || gHost == nullptr) {
        ADD_FAILURE() << entry.name << ": no file or no host table";
        return track;
    }
    HostFile handle = FileOpen(1, file.data(), 0, file.size(), 0);
    if (handle == nullptr) {
        ADD_FAILURE() << entry.name << ": the host would not open the memory file";
        return track;
    }
    TrackTables tables;
    memset(&tables, 0, sizeof tables);
    int walked = WalkMp4Boxes(handle, &tables, false);
    EXPECT_EQ(walked, 1) << entry.name;
    if (walked == 1) {
        track.cookie.assign(tables.cookie, tables.cookie + tables.cookieLength);
        uint64_t expectedNext = FilePos(handle, PosCurrent);
        for (uint32_t i = 0; i < tables.packetCount; i++) {
            uint32_t duration = 0, size = 0;
            if (!GetPacketInfo(&tables, i, &duration, &size)) {
                ADD_FAILURE() << entry.name << ": no info for packet " << i;
                break;
            }
            uint64_t offset = GetPacketOffset(&tables, i);
            if (entry.kind != "video") {
                EXPECT_EQ(offset, expectedNext) << "packets back to back";
            }
            expectedNext = offset + size;
            std::vector<uint8_t> packet(size);
            EXPECT_EQ(FileSeek(handle, offset), 1) << entry.name << " packet " << i;
            EXPECT_EQ(FileRead(handle, packet.data(), size), size) << entry.name << " packet " << i;
            track.packets.push_back(std::move(packet));
            track.durations.push_back(duration);
        }
    }
    ReleaseTrackTables(&tables);
    FileClose(handle);
    return track;
}

// A configured decoder over a track's cookie.
struct TrackDecoder {
    AlacDecoder decoder;
    int status;
    explicit TrackDecoder(const std::vector<uint8_t> &cookie) {
        AlacDecoderReset(&decoder);
        status = AlacDecoderConfigure(&decoder, cookie.data(), (uint32_t)cookie.size());
    }
    ~TrackDecoder() { AlacDecoderRelease(&decoder); }
};

// One packet into output of T (int16_t or float) from a buffer of exactly
// size + kPacketSpareBytes bytes.
template <typename T>
int DecodeInto(AlacDecoder *decoder, const std::vector<uint8_t> &packet, std::vector<T> &out,
               uint32_t *framesDecoded) {
    const AlacConfig &config = decoder->config;
    std::vector<uint8_t> buffer(packet);
    buffer.resize(packet.size() + kPacketSpareBytes, 0);
    out.assign((size_t)config.framesPerPacket * config.channelCount, T(0));
    BitReader reader;
    BitReaderInit(&reader, buffer.data(), (uint32_t)packet.size());
    return DecodeAlacPacket(decoder, buffer.data(), (uint32_t)packet.size(), out.data(),
                            config.framesPerPacket, config.channelCount, framesDecoded,
                            sizeof(T) == sizeof(float));
}

void CheckTrack(const FixtureEntry &entry, AlacVectorUnits units) {
    SCOPED_TRACE(testing::Message() << entry.name << ", vector units " << (int)units);
    RealTrack track = LoadTrack(entry);
    ASSERT_FALSE(track.packets.empty());
    TrackDecoder td(track.cookie);
    ASSERT_EQ(td.status, AlacStatusOk);
    AlacDecoderUseVectorUnits(&td.decoder, units);
    const int channels = entry.channels;
    ASSERT_EQ(td.decoder.config.channelCount, channels);
    ASSERT_EQ(td.decoder.config.sampleBits, entry.bits);

    std::vector<int32_t> source = ReadSourceSamples(entry);
    ASSERT_EQ(source.size(), (size_t)entry.frames * channels);
    std::vector<int16_t> expect16 = ExpectedInt16(source, entry.bits);
    std::vector<float> expectFloat = ExpectedFloat(source, entry.bits);
    const int *map = kDecodedForSource[channels];

    size_t frame = 0;
    std::vector<int16_t> out16;
    std::vector<float> outFloat;
    for (size_t p = 0; p < track.packets.size(); p++) {
        uint32_t count16 = 0, countFloat = 0;
        ASSERT_EQ(DecodeInto(&td.decoder, track.packets[p], out16, &count16), AlacStatusOk)
            << "packet " << p;
        ASSERT_EQ(DecodeInto(&td.decoder, track.packets[p], outFloat, &countFloat), AlacStatusOk)
            << "packet " << p;
        ASSERT_EQ(count16, track.durations[p]) << "packet " << p;
        ASSERT_EQ(countFloat, count16);
        ASSERT_LE(frame + count16, (size_t)entry.frames);
        size_t mismatches = 0;
        for (uint32_t i = 0; i < count16; i++)
            for (int k = 0; k < channels; k++) {
                size_t src = (frame + i) * channels + k;
                size_t dec = (size_t)i * channels + map[k];
                if (out16[dec] != expect16[src] || outFloat[dec] != expectFloat[src]) {
                    if (mismatches++ < 5)
                        ADD_FAILURE() << "packet " << p << " frame " << i << " channel " << k
                                      << ": " << out16[dec] << "/" << outFloat[dec]
                                      << " instead of " << expect16[src] << "/" << expectFloat[src];
                }
            }
        ASSERT_EQ(mismatches, 0u) << "packet " << p;
        frame += count16;
    }
    EXPECT_EQ(frame, (size_t)entry.frames);
}

TEST(RealPackets, EveryFixtureDecodesToItsSource) {
    std::vector<FixtureEntry> entries = LoadManifest();
    ASSERT_FALSE(entries.empty());
    bool sawChannels[9] = {}, saw24 = false, sawNoise = false, sawShortLast = false;
    for (const FixtureEntry &entry : entries) {
        // The portable paths and every vector form this processor runs.
        for (int units = VectorUnitsNone; units <= (int)DetectVectorUnits(); units++)
            CheckTrack(entry, (AlacVectorUnits)units);
        if (entry.channels >= 1 && entry.channels <= 8) sawChannels[entry.channels] = true;
        saw24 |= entry.bits == 24;
        sawNoise |= entry.kind == "noise";
        sawShortLast |= entry.frames % 4096 != 0;
    }
    for (int ch = 1; ch <= 8; ch++)
        EXPECT_TRUE(sawChannels[ch]) << ch << " channels";
    EXPECT_TRUE(saw24);
    EXPECT_TRUE(sawNoise);
    EXPECT_TRUE(sawShortLast);
}

// A code word of 65535 right after a zero run: the encoder saturates the
// history on it (65535 plus the run's carry), and a decoder that did not
// chose the wrong code parameters from there on. In 40 frames that gave
// wrong samples in the last frame and no error; in 100 frames it ran out of
// data and lost the packet. Every vector form of this processor.
TEST(RealPackets, UnsaturatedHistoryAfterAZeroRunGaveWrongSamples) {
    for (const char *name : {"history_saturation_40f", "history_saturation_100f"}) {
        FixtureEntry entry = FindFixture(name);
        for (int units = VectorUnitsNone; units <= (int)DetectVectorUnits(); units++)
            CheckTrack(entry, (AlacVectorUnits)units);
    }
}

// Full-scale noise does not compress: the encoder falls back to verbatim
// elements, which must then be what these files hold.
TEST(RealPackets, NoiseFilesHoldVerbatimElements) {
    for (const char *name : {"noise_2ch_16", "noise_2ch_24", "noise_1ch_16"}) {
        FixtureEntry entry = FindFixture(name);
        RealTrack track = LoadTrack(entry);
        ASSERT_FALSE(track.packets.empty()) << name;
        BitReader reader;
        std::vector<uint8_t> first = track.packets[0];
        first.resize(first.size() + kPacketSpareBytes, 0);
        BitReaderInit(&reader, first.data(), (uint32_t)track.packets[0].size());
        uint32_t type = ReadBits(&reader, 3);
        EXPECT_EQ(type, entry.channels == 2 ? 1u : 0u) << name;
        ReadBits(&reader, 16);
        EXPECT_EQ(ReadBits(&reader, 4) & 1, 1u) << name << ": verbatim flag";
    }
}

// Truncated and bit-flipped copies of real packets: 0 or -50, never a read
// outside the buffer (the sanitized build checks that).
TEST(RealPackets, DamagedPacketsAreSafe) {
    std::mt19937 rng(5);
    for (const char *name : {"music_2ch_16", "music_6ch_24", "noise_2ch_24", "short_1ch_24"}) {
        FixtureEntry entry = FindFixture(name);
        RealTrack track = LoadTrack(entry);
        ASSERT_FALSE(track.packets.empty()) << name;
        TrackDecoder td(track.cookie);
        ASSERT_EQ(td.status, AlacStatusOk);
        const std::vector<uint8_t> &packet = track.packets[0];
        std::vector<int16_t> out((size_t)td.decoder.config.framesPerPacket * entry.channels);
        auto decode = [&](const std::vector<uint8_t> &bytes, uint32_t length) {
            uint8_t *buffer = (uint8_t *)malloc((size_t)length + kPacketSpareBytes);
            memcpy(buffer, bytes.data(), length);
            // The spare bytes hold what followed: a reused buffer.
            for (uint32_t i = 0; i < kPacketSpareBytes; i++)
                buffer[length + i] = length + i < bytes.size() ? bytes[length + i] : 0xff;
            BitReader reader;
            BitReaderInit(&reader, buffer, length);
            uint32_t count;
            int status =
                DecodeAlacPacket(&td.decoder, buffer, length, out.data(),
                                 td.decoder.config.framesPerPacket, entry.channels, &count, false);
            free(buffer);
            return status;
        };
        // Cut anywhere before the last byte the packet fails; losing only the last
        // byte may still decode, because the channel elements can end in the
        // byte before it (the end element behind them is never read) and the
        // last code word may end up to 7 bits past the data.
        uint32_t step = packet.size() > 1500 ? (uint32_t)packet.size() / 500 : 1;
        for (uint32_t length = 0; length + 1 < packet.size(); length += step)
            EXPECT_EQ(decode(packet, length), AlacStatusInvalid) << name << " cut at " << length;
        int lastByte = decode(packet, (uint32_t)packet.size() - 1);
        EXPECT_TRUE(lastByte == AlacStatusOk || lastByte == AlacStatusInvalid);
        for (int round = 0; round < 300; round++) {
            std::vector<uint8_t> flipped = packet;
            int flips = 1 + rng() % 4;
            for (int f = 0; f < flips; f++)
                flipped[rng() % flipped.size()] ^= (uint8_t)(1 << (rng() % 8));
            int status = decode(flipped, (uint32_t)flipped.size());
            EXPECT_TRUE(status == AlacStatusOk || status == AlacStatusInvalid);
        }
    }
}

} // namespace
