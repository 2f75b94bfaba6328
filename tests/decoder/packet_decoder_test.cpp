/*
 * Checks DecodeAlacPacket element by element: hand-made packets go in, and status, frame count and
 * samples come out and are compared with values worked out in the tests. A test fills a BitWriter
 * with element headers and payloads in stream order, then Decode runs the packet through a fresh
 * decoder once for 16-bit and once for float output. Plain supplies channels without predictor
 * coefficients, so the residuals are the channel's samples and expected output can be read off the
 * inputs. Output buffers start out filled with markers, which lets the tests tell silence the
 * decoder wrote from samples it left alone. The later tests cover skipped elements, partial
 * counts, refusals and bad arguments.
 */
#include "decoder/alac_decoder.h"
#include "decoder/packet_decoder.h"

#include "support/packet_writer.h"

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

namespace {

// Marker for 16-bit samples the decoder did not write. It is neither 0 nor a value the tests
// expect as audio, so a missing zero fill cannot pass for silence.
const int16_t kUnwritten16 = 0x5555;

struct Decoded {
    int status;
    uint32_t framesDecoded;
    std::vector<int16_t> pcm16;
    std::vector<float> pcmFloat;
    // Tests of refused packets can ignore this, but a test that reads pcmFloat should check it
    // first, since status and framesDecoded come from the 16-bit run.
    bool floatOk; // the float decoding returned the same status and count
};

// Decodes the packet twice, into 16-bit and float output, from buffers
// prefilled with markers so that unwritten samples show.
Decoded Decode(const AlacConfig &config, const BitWriter &packet, uint32_t frameCount = 0) {
    ScopedDecoder scoped(config);
    // 0 stands for the configured frame length, so a caller cannot use this helper to ask for an
    // output of no frames.
    if (frameCount == 0) frameCount = config.framesPerPacket;
    PacketBuffer buffer(packet.bytes);
    Decoded d;
    d.pcm16.assign((size_t)frameCount * config.channelCount, kUnwritten16);
    // NaN compares unequal to everything, itself included, so a float sample left unwritten fails
    // any EXPECT_EQ made on it.
    d.pcmFloat.assign((size_t)frameCount * config.channelCount, NAN);
    BitReader reader;
    BitReaderInit(&reader, buffer.data, buffer.length);
    // Both counts start from the same marker, so the comparison behind floatOk also holds when the
    // two runs leave their counts untouched.
    d.framesDecoded = 0xdead;
    d.status = DecodeAlacPacket(&scoped.decoder, buffer.data, buffer.length, d.pcm16.data(),
                                frameCount, config.channelCount, &d.framesDecoded, false);
    BitReaderInit(&reader, buffer.data, buffer.length);
    uint32_t floatCount = 0xdead;
    // The same decoder object is used again without a reset, so a result that depended on state
    // left by the 16-bit run could show up here as a difference.
    int floatStatus =
        DecodeAlacPacket(&scoped.decoder, buffer.data, buffer.length, d.pcmFloat.data(), frameCount,
                         config.channelCount, &floatCount, true);
    d.floatOk = floatStatus == d.status && floatCount == d.framesDecoded;
    return d;
}

// With no coefficients the predictor order is 0. In mode 0 the residuals then are the samples; a
// non-zero mode adds the running sum.
CompressedChannel Plain(std::vector<int32_t> residuals, uint32_t mode = 0) {
    CompressedChannel ch;
    ch.mode = mode;
    ch.residuals = residuals;
    return ch;
}

std::vector<int32_t> Ramp(uint32_t count, int32_t start, int32_t step) {
    std::vector<int32_t> v(count);
    for (uint32_t i = 0; i < count; i++)
        v[i] = start + (int32_t)i * step;
    return v;
}

// Factor that brings a sample of the given depth to the range -1.0 to 1.0: 16 bits give 1 / 32768.
// It is a power of two, so multiplying by it adds no rounding of its own and exact float
// comparison works. bits must be at least 1, or the shift count wraps to a huge value.
float Scale(uint32_t bits) {
    return 1.0f / (float)(1ull << (bits - 1));
}

// One single channel element fills a mono stream, so decoding must succeed whatever bits follow
// it.
TEST(PacketDecoder, MonoElementEndsThePacket) {
    AlacConfig config = MakeConfig(16, 1, 16);
    BitWriter w;
    PutChannelElementHeader(w, kSingleChannel, 0, false);
    std::vector<int32_t> samples = Ramp(16, -300, 37);
    PutCompressedPayload(w, config, {Plain(samples)}, 0, 0, 0, {});
    w.Put(0xffffffff, 32); // not an element anyone may read
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_TRUE(d.floatOk);
    EXPECT_EQ(d.framesDecoded, 16u);
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(d.pcm16[i], samples[i]);
        EXPECT_EQ(d.pcmFloat[i], (float)samples[i] / 32768.0f);
    }
}

TEST(PacketDecoder, LowFrequencyElementDecodesLikeASingleChannel) {
    AlacConfig config = MakeConfig(4, 1, 16);
    BitWriter w;
    PutChannelElementHeader(w, kLowFrequency, 0, false);
    PutCompressedPayload(w, config, {Plain({1, 2, 3, 4})}, 0, 0, 0, {});
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_EQ(d.pcm16, (std::vector<int16_t>{1, 2, 3, 4}));
}

// x = u + v - ((v * weight) >> shift), y = x - v, for both output formats.
TEST(PacketDecoder, PairUnmixing) {
    // Weight 0 means the pair is stored unmixed. Shift 33 checks that the five low bits alone
    // count: it must act like a shift of 1.
    struct Case {
        int32_t weight;
        uint32_t shift;
    } cases[] = {{0, 0}, {2, 1}, {-1, 0}, {-1, 3}, {127, 7}, {-128, 2}, {3, 33}};
    for (const Case &c : cases) {
        AlacConfig config = MakeConfig(40, 2, 16);
        std::vector<int32_t> u = Ramp(40, -2000, 101), v = Ramp(40, 1500, -77);
        BitWriter w;
        PutChannelElementHeader(w, kChannelPair, 0, false);
        PutCompressedPayload(w, config, {Plain(u), Plain(v)}, c.shift & 255, c.weight, 0, {});
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << c.weight;
        EXPECT_TRUE(d.floatOk);
        for (uint32_t i = 0; i < 40; i++) {
            int32_t x = u[i], y = v[i];
            if (c.weight != 0) {
                // The right shift rounds toward minus infinity. For weight 3 and shift 33 the
                // first frame has u = -2000 and v = 1500: 4500 >> 1 is 2250, so x = -2750 and y =
                // -4250.
                x = u[i] + v[i] - ((v[i] * c.weight) >> (c.shift & 31));
                y = x - v[i];
            }
            // Results beyond 16 bits wrap and are not clipped. Weight -128 with shift 2 gives x =
            // -2000 + 1500 + 48000 = 47500 in the first frame, which becomes -18036 here, while
            // the float output keeps 47500 / 32768, above 1.0.
            EXPECT_EQ(d.pcm16[2 * i], (int16_t)x) << c.weight << " " << i;
            EXPECT_EQ(d.pcm16[2 * i + 1], (int16_t)y) << c.weight << " " << i;
            EXPECT_EQ(d.pcmFloat[2 * i], (float)x / 32768.0f);
            EXPECT_EQ(d.pcmFloat[2 * i + 1], (float)y / 32768.0f);
        }
    }
}

// Shifted-out low bits are put back below the decoded value, after unmixing.
TEST(PacketDecoder, LowBitsAreRestored) {
    struct Case {
        uint32_t sampleBits, channels, shiftBytes;
        int32_t weight;
    } cases[] = {{24, 1, 1, 0}, {24, 2, 1, 0}, {24, 2, 1, 3},
                 {32, 2, 2, 1}, {32, 1, 2, 0}, {20, 2, 1, 0}};
    for (const Case &c : cases) {
        const uint32_t count = 30, L = 8 * c.shiftBytes;
        AlacConfig config = MakeConfig(count, c.channels, c.sampleBits);
        std::vector<CompressedChannel> channels;
        std::vector<std::vector<int32_t>> values;
        for (uint32_t ch = 0; ch < c.channels; ch++) {
            values.push_back(Ramp(count, -50 + 30 * (int32_t)ch, 7 - 3 * (int32_t)ch));
            channels.push_back(Plain(values.back()));
        }
        // One entry per sample, each masked to the shifted width. For a pair the entries alternate
        // between the channels, so frame i owns entries 2i and 2i + 1.
        std::vector<uint16_t> low;
        for (uint32_t i = 0; i < count * c.channels; i++)
            low.push_back((uint16_t)((i * 2654435761u >> 7) & ((1u << L) - 1)));
        BitWriter w;
        PutChannelElementHeader(w, c.channels == 2 ? kChannelPair : kSingleChannel, c.shiftBytes,
                                false);
        PutCompressedPayload(w, config, channels, 2, c.weight, c.shiftBytes, low);
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << c.sampleBits << "/" << c.channels;
        EXPECT_TRUE(d.floatOk);
        for (uint32_t i = 0; i < count; i++) {
            int32_t z[2];
            if (c.channels == 1) {
                // The value is shifted as unsigned because it can be negative. In the first case
                // sample 1 is -43 with low byte 243: -43 * 256 + 243 = -10765, and the 16-bit
                // output shifts that back to -43.
                z[0] = (int32_t)((uint32_t)values[0][i] << L | low[i]);
            } else {
                int32_t u = values[0][i], v = values[1][i], x = u, y = v;
                if (c.weight) {
                    // Unmixing works on the values without their low bits, so it must come before
                    // the shift by L. With weight 3 the first frame has u = -50 and v = -20: -60
                    // >> 2 is -15, so x = -55 and y = -35.
                    x = u + v - ((v * c.weight) >> 2);
                    y = x - v;
                }
                z[0] = (int32_t)((uint32_t)x << L | low[2 * i]);
                z[1] = (int32_t)((uint32_t)y << L | low[2 * i + 1]);
            }
            for (uint32_t ch = 0; ch < c.channels; ch++) {
                size_t at = i * c.channels + ch;
                // At 20 bits the shift is 4 while L is 8, so the upper half of each low byte
                // reaches the 16-bit output. At 24 and 32 bits these cases drop the low bits
                // entirely and float output alone shows them.
                EXPECT_EQ(d.pcm16[at], (int16_t)(z[ch] >> (c.sampleBits - 16))) << i;
                EXPECT_EQ(d.pcmFloat[at], (float)z[ch] * Scale(c.sampleBits)) << i;
            }
        }
    }
}

// A pair's channels are one bit wider than the audio: 16-bit stereo carries
// 17-bit values (escaped at 17 bits), a single channel only 16.
TEST(PacketDecoder, PairChannelsAreOneBitWider) {
    AlacConfig config = MakeConfig(6, 2, 16);
    // The extremes of a 17-bit signed value are 65535 and -65536. The 16-bit output keeps their
    // low 16 bits, -1 and 0, while float output carries 65535 / 32768, just under 2.0.
    std::vector<int32_t> u = {65535, -65536, 40000, -40000, 1, 0};
    std::vector<int32_t> v = {-65536, 65535, 0, 3, -40000, 40000};
    for (uint32_t factor : {0u, 7u}) { // history multipliers 0 and (7 x 40) >> 2
        CompressedChannel a = Plain(u), b = Plain(v);
        a.historyFactor = b.historyFactor = factor;
        BitWriter w;
        PutChannelElementHeader(w, kChannelPair, 0, false);
        PutCompressedPayload(w, config, {a, b}, 0, 0, 0, {});
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << factor;
        for (uint32_t i = 0; i < 6; i++) {
            EXPECT_EQ(d.pcm16[2 * i], (int16_t)u[i]) << factor << " " << i;
            EXPECT_EQ(d.pcm16[2 * i + 1], (int16_t)v[i]) << factor << " " << i;
            EXPECT_EQ(d.pcmFloat[2 * i], (float)u[i] / 32768.0f);
        }
    }
}

// 32-bit stereo without shifted bytes has 33-bit channels: they decode while
// no residual needs an escape, which would be wider than any 32-bit value.
TEST(PacketDecoder, ThirtyThreeBitChannels) {
    AlacConfig config = MakeConfig(4, 2, 32);
    for (int32_t last : {2, 1000}) { // at the starting history, 1000 takes an escape
        BitWriter w;
        PutChannelElementHeader(w, kChannelPair, 0, false);
        PutCompressedPayload(w, config, {Plain({1, -1, 0, last}), Plain({1, 2, 3, 4})}, 0, 0, 0,
                             {});
        Decoded d = Decode(config, w);
        if (last == 2) {
            ASSERT_EQ(d.status, AlacStatusOk);
            // Indexes 6 and 7 are the left and right samples of the fourth frame, the one that
            // holds last.
            EXPECT_EQ(d.pcmFloat[6], 2.0f / 2147483648.0f);
            EXPECT_EQ(d.pcmFloat[7], 4.0f / 2147483648.0f);
        } else {
            EXPECT_EQ(d.status, AlacStatusInvalid);
        }
    }
}

// Modes 1 and 15 must give the same output: the field selects the running sum by being non-zero,
// not by its exact value.
TEST(PacketDecoder, RunningSumModeAnyNonZeroValue) {
    AlacConfig config = MakeConfig(6, 1, 16);
    for (uint32_t mode : {1u, 15u}) {
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 0, false);
        PutCompressedPayload(w, config, {Plain({5, 1, -2, 3, 0, 32767}, mode)}, 0, 0, 0, {});
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << mode;
        // Sums wrap at the 16-bit channel width: 7 + 32767 becomes -32762.
        EXPECT_EQ(d.pcm16, (std::vector<int16_t>{5, 6, 4, 7, 7, -32762})) << mode;
    }
}

TEST(PacketDecoder, PredictorFromTheChannelHeader) {
    // Order 2 of the predictor's worked example: coefficients (3, -1), shift 2.
    AlacConfig config = MakeConfig(8, 1, 16);
    // The first three samples are a plain running sum: 100, 120, 110. For the fourth, the base is
    // 100: 3 * (110 - 100) - (120 - 100) = 10, plus 2 for rounding, >> 2 is 3, and 100 + 3 + 30 =
    // 133. The positive residual then moves the coefficients to (4, 0), so the fifth is 120 + ((4
    // * 13 + 2) >> 2) + 5 = 138. Coefficients that did not adapt would give 137.
    CompressedChannel ch = Plain({100, 20, -10, 30, 5, -40, 0, 12});
    ch.coefficients = {3, -1};
    ch.denominatorShift = 2;
    BitWriter w;
    PutChannelElementHeader(w, kSingleChannel, 0, false);
    PutCompressedPayload(w, config, {ch}, 0, 0, 0, {});
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_EQ(d.pcm16, (std::vector<int16_t>{100, 120, 110, 133, 138, 99, 97, 129}));
}

// Verbatim samples carry no separate low bits, so the width in the packet and the depth used for
// conversion can differ.
TEST(PacketDecoder, VerbatimWidths) {
    struct Case {
        uint32_t sampleBits, channels, shiftBytes, width;
    } cases[] = {
        {16, 1, 0, 16},
        {16, 2, 0, 16},
        {24, 1, 0, 24},
        {24, 2, 0, 24},
        {32, 1, 0, 32},
        {32, 2, 0, 32},
        {20, 1, 0, 20},
        // A single channel loses the shifted bytes, a pair does not.
        {24, 1, 1, 16},
        {24, 2, 1, 24},
        {32, 1, 1, 24},
        {32, 1, 2, 16},
    };
    for (const Case &c : cases) {
        const uint32_t count = 12;
        AlacConfig config = MakeConfig(count, c.channels, c.sampleBits);
        std::vector<int32_t> samples;
        // Largest value of the width. It is computed in 64 bits because top + 1 is 2^31 at width
        // 32.
        int64_t top = (1ll << (c.width - 1)) - 1;
        for (uint32_t i = 0; i < count * c.channels; i++) {
            int64_t s = (int64_t)(i * 0x9E3779B9u) % (top + 1);
            samples.push_back((int32_t)(i % 3 == 0 ? -s - 1 : s));
        }
        // Both ends of the range are put in by hand, since the multiplied index is not certain to
        // hit them. A sign extension from the wrong bit would show here.
        samples[0] = (int32_t)top;
        samples[1] = (int32_t)(-top - 1);
        BitWriter w;
        PutChannelElementHeader(w, c.channels == 2 ? kChannelPair : kSingleChannel, c.shiftBytes,
                                true);
        PutVerbatimSamples(w, samples, c.width);
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << c.sampleBits << "/" << c.width;
        EXPECT_TRUE(d.floatOk);
        for (size_t i = 0; i < samples.size(); i++) {
            // No low bits: the value is converted as a sampleBits-wide sample.
            int32_t expect16 = (int32_t)(((int64_t)samples[i] * 65536) >> c.sampleBits);
            EXPECT_EQ(d.pcm16[i], (int16_t)expect16) << c.sampleBits << "/" << c.width << " " << i;
            EXPECT_EQ(d.pcmFloat[i], (float)samples[i] * Scale(c.sampleBits)) << i;
        }
    }
}

TEST(PacketDecoder, OutputConversionEnds) {
    // 32-bit audio: the extremes give exactly +1.0 and -1.0 in float output.
    AlacConfig config = MakeConfig(2, 1, 32);
    BitWriter w;
    PutChannelElementHeader(w, kSingleChannel, 0, true);
    PutVerbatimSamples(w, {INT32_MAX, INT32_MIN}, 32);
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    // A float has 24 bits of precision, so INT32_MAX rounds up to 2^31 and the scaled result is
    // exactly 1.0, not a value just below it.
    EXPECT_EQ(d.pcmFloat[0], 1.0f);
    EXPECT_EQ(d.pcmFloat[1], -1.0f);
    EXPECT_EQ(d.pcm16[0], 32767);
    EXPECT_EQ(d.pcm16[1], -32768);
    // 16-bit audio: 32767 maps to 32767 / 32768; 24-bit keeps the upper 16 bits.
    AlacConfig c16 = MakeConfig(1, 1, 16);
    BitWriter w16;
    PutChannelElementHeader(w16, kSingleChannel, 0, true);
    PutVerbatimSamples(w16, {32767}, 16);
    EXPECT_EQ(Decode(c16, w16).pcmFloat[0], 32767.0f / 32768.0f);
    AlacConfig c24 = MakeConfig(1, 1, 24);
    BitWriter w24;
    PutChannelElementHeader(w24, kSingleChannel, 0, true);
    PutVerbatimSamples(w24, {-257}, 24);
    EXPECT_EQ(Decode(c24, w24).pcm16[0], -2); // arithmetic shift: floor(-257 / 256)
}

TEST(PacketDecoder, AudioNarrowerThan16BitsIsScaledUp) {
    // 8-bit audio in 16-bit output: the value moves to the top byte, as float
    // output scales it to the same full-scale range.
    AlacConfig config = MakeConfig(2, 1, 8);
    BitWriter w;
    PutChannelElementHeader(w, kSingleChannel, 0, true);
    PutVerbatimSamples(w, {127, -128}, 8);
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    // The freed low byte is zero, so the largest 8-bit value becomes 32512 and not 32767, while
    // -128 reaches the lower end exactly.
    EXPECT_EQ(d.pcm16, (std::vector<int16_t>{127 * 256, -32768}));
    EXPECT_EQ(d.pcmFloat[1], -1.0f);
}

// Regression: an end element before every channel was filled returned success
// with the unfilled channels left as the output buffer held them.
TEST(PacketDecoder, EndElementBeforeAllChannelsZeroFillsTheRest) {
    {
        AlacConfig config = MakeConfig(8, 2, 16);
        BitWriter w;
        PutEndElement(w);
        Decoded d = Decode(config, w);
        EXPECT_EQ(d.status, AlacStatusOk);
        EXPECT_TRUE(d.floatOk);
        // With no channel element to give a count, the packet lasts the configured frame length.
        EXPECT_EQ(d.framesDecoded, 8u);
        EXPECT_EQ(d.pcm16, std::vector<int16_t>(16, 0));
        for (float f : d.pcmFloat)
            EXPECT_EQ(f, 0.0f);
    }
    {
        // One channel decoded, then the end: the second channel is silent for
        // the element's sample count.
        AlacConfig config = MakeConfig(4, 2, 16);
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 0, true);
        PutVerbatimSamples(w, {1, -2, 3, -4}, 16);
        PutEndElement(w);
        Decoded d = Decode(config, w);
        EXPECT_EQ(d.status, AlacStatusOk);
        EXPECT_TRUE(d.floatOk);
        EXPECT_EQ(d.pcm16, (std::vector<int16_t>{1, 0, -2, 0, 3, 0, -4, 0}));
    }
}

TEST(PacketDecoder, PairElementInAMonoStreamZeroFills) {
    AlacConfig config = MakeConfig(8, 1, 16);
    BitWriter w;
    // No payload follows the header. Decoding still succeeds because a pair that does not fit the
    // channels left ends the packet with silence before its payload is needed.
    PutChannelElementHeader(w, kChannelPair, 0, false);
    Decoded d = Decode(config, w);
    EXPECT_EQ(d.status, AlacStatusOk);
    EXPECT_TRUE(d.floatOk);
    EXPECT_EQ(d.pcm16, std::vector<int16_t>(8, 0));
    for (float f : d.pcmFloat)
        EXPECT_EQ(f, 0.0f);
}

// A refusal by element type keeps what was decoded before it: channel 0 holds its samples, and
// channels 1 and 2 are silent although the status is an error.
TEST(PacketDecoder, RefusedElementsZeroFillTheRest) {
    for (uint32_t type : {kCoupling, kProgramConfig}) {
        AlacConfig config = MakeConfig(4, 3, 16);
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 0, false);
        PutCompressedPayload(w, config, {Plain({9, 9, 9, 9})}, 0, 0, 0, {});
        w.Put(type, 3);
        w.Put(0, 29);
        Decoded d = Decode(config, w);
        EXPECT_EQ(d.status, AlacStatusInvalid) << type;
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(d.pcm16[3 * i], 9);
            EXPECT_EQ(d.pcm16[3 * i + 1], 0);
            EXPECT_EQ(d.pcm16[3 * i + 2], 0);
        }
    }
}

TEST(PacketDecoder, SkippedElements) {
    struct Case {
        const char *name;
        bool dataStream, align;
        // Lengths sit around the count escapes. A data stream count of 255 adds a second byte, so
        // 255 needs a 0 behind it and 510 is 255 + 255. The longest fill is 14 + 255 = 269.
        uint32_t bytes;
    } cases[] = {
        {"data stream 255 + 0", true, false, 255},
        {"data stream 510", true, false, 510},
        {"aligned data stream", true, true, 3},
        {"data stream empty", true, false, 0},
        {"fill 15 + 0", false, false, 14},
        {"fill 269", false, false, 269},
        {"fill 13", false, false, 13},
    };
    for (const Case &c : cases) {
        AlacConfig config = MakeConfig(4, 1, 16);
        BitWriter w;
        if (c.dataStream)
            PutDataStreamElement(w, c.align, c.bytes);
        else
            PutFillElement(w, c.bytes);
        // The audio element doubles as a probe: if the skip is off by some bits, its header is
        // read from the wrong place and the samples do not match.
        PutChannelElementHeader(w, kSingleChannel, 0, false);
        PutCompressedPayload(w, config, {Plain({1, -1, 2, -2})}, 0, 0, 0, {});
        Decoded d = Decode(config, w);
        ASSERT_EQ(d.status, AlacStatusOk) << c.name;
        EXPECT_EQ(d.pcm16, (std::vector<int16_t>{1, -1, 2, -2})) << c.name;
    }
}

// The data stream element above starts on a byte boundary, where its count
// fields end aligned; behind a 7-bit empty fill element the align flag has
// one bit of padding to skip before the data.
TEST(PacketDecoder, AlignedDataStreamSkipsThePaddingAfterItsCounts) {
    AlacConfig config = MakeConfig(2, 1, 16);
    BitWriter w;
    PutFillElement(w, 0);
    PutDataStreamElement(w, true, 1);
    // Pins the layout the test depends on. The counts end at bit 23, so the align flag must move
    // the reader to bit 24; without that odd bit the test would not exercise the padding.
    ASSERT_EQ(w.bitCount, 32u); // 7 + 16, one padding bit, one data byte
    PutChannelElementHeader(w, kSingleChannel, 0, true);
    PutVerbatimSamples(w, {-5, 7}, 16);
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_EQ(d.pcm16, (std::vector<int16_t>{-5, 7}));
}

TEST(PacketDecoder, FillCountFifteenMeansFourteenPlusTheNextByte) {
    // Count 15 then 0 skips 14 bytes: with 14 bytes of 0 behind, a single
    // element then decodes; 15 bytes would have eaten its first byte.
    BitWriter raw;
    // The element is written field by field, not with PutFillElement, so the count rule is checked
    // apart from the helper's own arithmetic.
    raw.Put(kFill, 3);
    raw.Put(15, 4);
    raw.Put(0, 8);
    for (int i = 0; i < 14; i++)
        raw.Put(0xff, 8);
    AlacConfig config = MakeConfig(2, 1, 16);
    PutChannelElementHeader(raw, kSingleChannel, 0, true);
    PutVerbatimSamples(raw, {11, 12}, 16);
    Decoded d = Decode(config, raw);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_EQ(d.pcm16, (std::vector<int16_t>{11, 12}));
}

TEST(PacketDecoder, SkipsPastTheEndFail) {
    AlacConfig config = MakeConfig(4, 2, 16);
    BitWriter ds;
    PutDataStreamElement(ds, false, 300);
    // Cuts the packet inside the skipped data. The header still announces 300 bytes, so the skip
    // itself must notice the end.
    ds.bytes.resize(100);
    Decoded d = Decode(config, ds);
    EXPECT_EQ(d.status, AlacStatusInvalid);
    EXPECT_EQ(d.pcm16, std::vector<int16_t>(8, 0)); // zero fill of both channels
    BitWriter fill;
    PutFillElement(fill, 200);
    fill.bytes.resize(50);
    EXPECT_EQ(Decode(config, fill).status, AlacStatusInvalid);
}

TEST(PacketDecoder, PartialCountsHoldForTheRestOfThePacket) {
    // Three channels: a single with count 100, a single without a count
    // (decodes 100), then a pair with one channel left zero-fills 100 samples.
    AlacConfig config = MakeConfig(256, 3, 16);
    BitWriter w;
    // The last argument writes an explicit sample count into the header; the elements after this
    // one leave it out and inherit 100.
    PutChannelElementHeader(w, kSingleChannel, 0, false, 100);
    PutCompressedPayload(w, config, {Plain(Ramp(100, 1, 1))}, 0, 0, 0, {});
    PutChannelElementHeader(w, kSingleChannel, 0, false);
    PutCompressedPayload(w, config, {Plain(Ramp(100, -1, -1))}, 0, 0, 0, {});
    PutChannelElementHeader(w, kChannelPair, 0, false);
    Decoded d = Decode(config, w);
    ASSERT_EQ(d.status, AlacStatusOk);
    EXPECT_EQ(d.framesDecoded, 100u);
    for (uint32_t i = 0; i < 256; i++) {
        // Frames from 100 on must keep the marker in all three channels, so neither decoding nor
        // the zero fill may run on to the configured length of 256.
        EXPECT_EQ(d.pcm16[3 * i], i < 100 ? (int16_t)(i + 1) : kUnwritten16) << i;
        EXPECT_EQ(d.pcm16[3 * i + 1], i < 100 ? (int16_t)(-1 - (int)i) : kUnwritten16) << i;
        EXPECT_EQ(d.pcm16[3 * i + 2], i < 100 ? 0 : kUnwritten16) << i;
    }
}

// Counts from 0 up to the configured length are accepted. 0x10040 is 65536 + 64: a check that
// looked at the low 16 bits alone would take it for 64 and accept it.
TEST(PacketDecoder, PartialCountLimits) {
    struct Case {
        uint32_t partial;
        int status;
    } cases[] = {{0, AlacStatusOk},
                 {64, AlacStatusOk},
                 {65, AlacStatusInvalid},
                 {0x10040, AlacStatusInvalid}};
    for (const Case &c : cases) {
        AlacConfig config = MakeConfig(64, 1, 16);
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 0, false, c.partial);
        // Refused counts get no residuals, since the header is already enough to refuse them.
        PutCompressedPayload(w, config, {Plain(Ramp(c.partial <= 64 ? c.partial : 0, 3, 1))}, 0, 0,
                             0, {});
        Decoded d = Decode(config, w);
        EXPECT_EQ(d.status, c.status) << c.partial;
        if (c.status == AlacStatusOk) {
            EXPECT_EQ(d.framesDecoded, c.partial);
        }
    }
}

// A bad field in a channel element's header leaves the output untouched, unlike a refused element
// type, after which the remaining channels are zeroed.
TEST(PacketDecoder, RefusedHeaders) {
    AlacConfig config = MakeConfig(4, 1, 16);
    struct Case {
        const char *name;
        uint32_t shiftBytes, reserved;
    } cases[] = {{"reserved bits", 0, 0x800}, {"three shifted bytes", 3, 0}};
    for (const Case &c : cases) {
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, c.shiftBytes, true, -1, c.reserved);
        PutVerbatimSamples(w, {1, 2, 3, 4}, 16);
        Decoded d = Decode(config, w);
        EXPECT_EQ(d.status, AlacStatusInvalid) << c.name;
        for (int16_t s : d.pcm16)
            EXPECT_EQ(s, kUnwritten16) << c.name; // no zero fill
    }
}

TEST(PacketDecoder, VerbatimLongerThanThePacket) {
    AlacConfig config = MakeConfig(4, 2, 16);
    BitWriter w;
    PutChannelElementHeader(w, kChannelPair, 0, true);
    PutVerbatimSamples(w, {1, 2, 3, 4, 5, 6, 7}, 16); // one sample short
    EXPECT_EQ(Decode(config, w).status, AlacStatusInvalid);
    // Put continues where the writer stopped, so the same packet now holds the eighth sample that
    // four stereo frames need, and it decodes.
    w.Put(8, 16);
    EXPECT_EQ(Decode(config, w).status, AlacStatusOk);
}

TEST(PacketDecoder, DepthsWithoutAConversionAreRefused) {
    for (uint32_t bits : {0u, 33u, 255u}) {
        AlacConfig config = MakeConfig(4, 1, bits);
        BitWriter w;
        PutChannelElementHeader(w, kSingleChannel, 0, true);
        PutVerbatimSamples(w, {1, 2, 3, 4}, 16);
        w.Put(0, 64);
        EXPECT_EQ(Decode(config, w).status, AlacStatusInvalid) << bits;
    }
    // A width of 0 or less: 16-bit audio with two shifted bytes in a single channel.
    AlacConfig config = MakeConfig(4, 1, 16);
    // 16 - 8 * 2 leaves a width of 0. The compressed and the verbatim form are both tried, since
    // each must refuse it.
    BitWriter w;
    PutChannelElementHeader(w, kSingleChannel, 2, false);
    w.Put(0, 64);
    EXPECT_EQ(Decode(config, w).status, AlacStatusInvalid);
    BitWriter v;
    PutChannelElementHeader(v, kSingleChannel, 2, true);
    v.Put(0, 64);
    EXPECT_EQ(Decode(config, v).status, AlacStatusInvalid);
}

TEST(PacketDecoder, EmptyPacketAndBadArguments) {
    AlacConfig config = MakeConfig(4, 2, 16);
    BitWriter empty;
    EXPECT_EQ(Decode(config, empty).status, AlacStatusInvalid);

    ScopedDecoder scoped(config);
    // The decoder may read past the stated length into the spare bytes, so a packet buffer has to
    // be kPacketSpareBytes longer than the length passed in.
    std::vector<uint8_t> bytes(8 + kPacketSpareBytes, 0);
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 8);
    int16_t out[8];
    uint32_t count = 77;
    // Each call breaks one argument and keeps the others valid: here the stride is 0, then the
    // packet, the output and the count pointer are null in turn.
    EXPECT_EQ(DecodeAlacPacket(&scoped.decoder, bytes.data(), 8, out, 4, 0, &count, false),
              AlacStatusInvalid);
    EXPECT_EQ(DecodeAlacPacket(&scoped.decoder, nullptr, 8, out, 4, 2, &count, false),
              AlacStatusInvalid);
    EXPECT_EQ(DecodeAlacPacket(&scoped.decoder, bytes.data(), 8, nullptr, 4, 2, &count, false),
              AlacStatusInvalid);
    EXPECT_EQ(DecodeAlacPacket(&scoped.decoder, bytes.data(), 8, out, 4, 2, nullptr, false),
              AlacStatusInvalid);
    // More frames than the work buffers hold.
    EXPECT_EQ(DecodeAlacPacket(&scoped.decoder, bytes.data(), 8, out, 5, 2, &count, false),
              AlacStatusInvalid);
    // Calls refused for their arguments leave the caller's count as it was.
    EXPECT_EQ(count, 77u);
    AlacDecoder unconfigured;
    AlacDecoderReset(&unconfigured);
    // Asking for 0 frames keeps the frame count from being the reason for the refusal: a decoder
    // that was reset but not configured must be refused even then.
    EXPECT_EQ(DecodeAlacPacket(&unconfigured, bytes.data(), 8, out, 0, 2, &count, false),
              AlacStatusInvalid);
}

} // namespace
