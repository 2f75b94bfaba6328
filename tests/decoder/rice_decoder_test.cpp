#include "decoder/rice_decoder.h"

#include "decoder/alac_decoder.h"
#include "support/packet_writer.h"
#include "support/reference_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct PlainResult {
    int status;
    std::vector<int32_t> output;
    uint64_t bitsUsed;
};

// The reference decoder's residual code, from the first bit of data (bits
// beyond it read as 0), for comparison with the fast decoder.
PlainResult PlainDecode(const RiceParams &params, const std::vector<uint8_t> &data, uint32_t count,
                        uint32_t escapeBits) {
    PlainResult result{AlacStatusOk, std::vector<int32_t>(count, 0), 0};
    const ReferenceRiceParams reference{params.initialHistory, params.historyMultiplier,
                                        params.kLimit};
    result.status = ReferenceRiceResiduals(data.data(), data.size(), data.size(), &result.bitsUsed,
                                           reference, escapeBits, count, result.output.data());
    return result;
}

struct FastResult {
    int status;
    std::vector<int32_t> output;
    uint32_t bitsUsed;
    BitReader reader;
    const uint8_t *base;
};

FastResult FastDecode(const RiceParams &params, const std::vector<uint8_t> &data, uint32_t count,
                      uint32_t escapeBits, uint32_t startBits = 0, uint8_t spareFill = 0) {
    PacketBuffer buffer(data, spareFill);
    FastResult result{0, std::vector<int32_t>(count, 0x7777), 0, {}, buffer.data};
    BitReaderInit(&result.reader, buffer.data, buffer.length);
    SkipBits(&result.reader, startBits);
    result.status = DecodeRiceResiduals(&params, &result.reader, result.output.data(), count,
                                        escapeBits, &result.bitsUsed);
    return result;
}

RiceParams Params(uint32_t history, uint32_t multiplier, uint32_t kLimit) {
    return RiceParams{history, multiplier, kLimit, (1u << (kLimit & 31)) - 1};
}

TEST(RiceDecoder, WorkedExample) {
    std::vector<uint8_t> data = {0xE1, 0x8F, 0xF8, 0x09, 0x18};
    FastResult r = FastDecode(Params(10, 40, 14), data, 6, 16);
    EXPECT_EQ(r.status, AlacStatusOk);
    EXPECT_EQ(r.output, (std::vector<int32_t>{-2, 0, 0, 0, -1, 146}));
    EXPECT_EQ(r.bitsUsed, 37u);
    EXPECT_EQ(r.reader.current, r.base + 4);
    EXPECT_EQ(r.reader.bitOffset, 5u);
}

TEST(RiceDecoder, NullArgumentsAndEmptyCount) {
    std::vector<uint8_t> data = {0x00, 0x00};
    PacketBuffer buffer(data);
    BitReader reader;
    BitReaderInit(&reader, buffer.data, 2);
    RiceParams params = Params(10, 40, 14);
    int32_t out[4];
    uint32_t used = 99;
    EXPECT_EQ(DecodeRiceResiduals(&params, nullptr, out, 1, 16, &used), AlacStatusInvalid);
    EXPECT_EQ(used, 99u);
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, nullptr, 1, 16, &used), AlacStatusInvalid);
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, out, 1, 16, nullptr), AlacStatusInvalid);
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, out, 0, 16, &used), AlacStatusOk);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(reader.current, buffer.data);
    // Past the end already: even no residuals at all is a failure.
    SkipBits(&reader, 24);
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, out, 0, 16, &used), AlacStatusInvalid);
}

TEST(RiceDecoder, PrefixLengthsAndEscapes) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        uint32_t kLimit, escapeBits;
        int32_t residual;
        uint32_t bitsUsed;
    } cases[] = {
        // k = 1: eight ones and the zero are a normal word, v = 8.
        {"eight ones", {0xff, 0x00}, 14, 16, 4, 9},
        // Nine ones and 16 raw bits 0x0003: v = 3.
        {"nine ones escape", {0xff, 0x80, 0x01, 0x80}, 14, 16, -2, 25},
        // All ones with escapeBits 0: value 0 after nine ones.
        {"escape width 0", {0xff, 0xff, 0xff, 0xff}, 14, 0, 0, 9},
        // kLimit 1: a plain unary prefix, v = p.
        {"kLimit 1", {0xf0}, 1, 16, 2, 5},
    };
    for (const Case &c : cases) {
        FastResult r = FastDecode(Params(10, 40, c.kLimit), c.data, 1, c.escapeBits);
        EXPECT_EQ(r.status, AlacStatusOk) << c.name;
        EXPECT_EQ(r.output[0], c.residual) << c.name;
        EXPECT_EQ(r.bitsUsed, c.bitsUsed) << c.name;
    }
}

TEST(RiceDecoder, Escape32BitsAtAnOddOffsetSpansFiveBytes) {
    // Three bits of padding, nine ones, then 0xFFFFFFFE (v even: residual 2^31 - 1).
    BitWriter w;
    w.Put(0, 3);
    w.PutOnes(9);
    w.Put(0xFFFFFFFEu, 32);
    FastResult r = FastDecode(Params(10, 40, 14), w.bytes, 1, 32, 3);
    EXPECT_EQ(r.status, AlacStatusOk);
    EXPECT_EQ(r.output[0], 0x7FFFFFFF);
    EXPECT_EQ(r.bitsUsed, 41u);
    // All ones: u = 0xFFFFFFFF halves on u + 1 in 32 bits and gives 0.
    BitWriter w2;
    w2.PutOnes(9 + 32);
    FastResult r2 = FastDecode(Params(10, 40, 14), w2.bytes, 1, 32);
    EXPECT_EQ(r2.output[0], 0);
    // An escape wider than 32 bits cannot be held: refused.
    FastResult r3 = FastDecode(Params(10, 40, 14), w2.bytes, 1, 33);
    EXPECT_EQ(r3.status, AlacStatusInvalid);
}

TEST(RiceDecoder, HistoryAndCarryRules) {
    // v = 65536 by escape sets the history to 65535: next k = floor(log2(127+3)) = 7.
    // v = 65535 goes through the normal update.
    const RiceParams params = Params(10, 40, 14);
    for (uint32_t v : {65535u, 65536u}) {
        BitWriter w;
        w.PutOnes(9);
        w.Put(v, 17);
        w.Put(0, 1); // prefix 0, then 2^k - 1 in k bits encodes the value k_max...
        w.Put(0x7f, 7);
        w.Put(0, 16);
        FastResult fast = FastDecode(params, w.bytes, 2, 17);
        PlainResult plain = PlainDecode(params, w.bytes, 2, 17);
        EXPECT_EQ(fast.status, plain.status) << v;
        EXPECT_EQ(fast.output, plain.output) << v;
        EXPECT_EQ(fast.bitsUsed, plain.bitsUsed) << v;
    }
    // Runs of 65535 zeros leave no carry; 65534 and 0 do (the next value gets +1).
    for (uint32_t run : {0u, 65534u, 65535u}) {
        BitWriter w;
        w.Put(0, 1); // v = 0 with history 0 and multiplier 0: run follows
        w.PutOnes(9);
        w.Put(run, 16);
        w.Put(0x2, 2); // k = 1 word "10": v = 1
        std::vector<int32_t> expect(run + 2, 0);
        expect[run + 1] = run < 65535 ? 1 : -1; // u = 2 with carry, 1 without
        FastResult fast = FastDecode(Params(0, 0, 14), w.bytes, run + 2, 16);
        EXPECT_EQ(fast.status, AlacStatusOk) << run;
        EXPECT_EQ(fast.output, expect) << run;
    }
}

TEST(RiceDecoder, WordOf65535AfterARunSaturatesTheHistory) {
    // A zero run leaves the carry at 1, so an escaped 65535 after it has
    // u = 65536: the history saturates at 65535 (next k = 7), as encoders do
    // it. Growing it instead (to 2621440, k = 12) misreads the next word.
    BitWriter w;
    w.Put(0, 1); // v = 0 at history 0: a run follows
    w.PutOnes(9);
    w.Put(1, 16); // a run of one zero, carry 1
    w.PutOnes(9);
    w.Put(65535, 17); // u = 65536, residual 32768
    w.Put(0, 1);
    w.Put(5, 7); // k = 7: v = 4, residual +2
    w.Put(0, 16);
    const std::vector<int32_t> expect = {0, 0, 32768, 2};
    FastResult fast = FastDecode(Params(0, 40, 14), w.bytes, 4, 17);
    PlainResult plain = PlainDecode(Params(0, 40, 14), w.bytes, 4, 17);
    EXPECT_EQ(fast.status, AlacStatusOk);
    EXPECT_EQ(fast.output, expect);
    EXPECT_EQ(fast.bitsUsed, 1u + 25 + 26 + 8);
    EXPECT_EQ(plain.status, AlacStatusOk);
    EXPECT_EQ(plain.output, expect);
}

TEST(RiceDecoder, RunLongerThanTheRestFails) {
    BitWriter w;
    w.Put(0, 1);
    w.PutOnes(9);
    w.Put(5, 16); // run of 5 where only 4 residuals remain
    FastResult fast = FastDecode(Params(0, 0, 14), w.bytes, 5, 16);
    EXPECT_EQ(fast.status, AlacStatusInvalid);
    EXPECT_EQ(fast.bitsUsed, 26u); // the run's code word is included
    // Ending exactly at count is fine.
    FastResult exact = FastDecode(Params(0, 0, 14), w.bytes, 6, 16);
    EXPECT_EQ(exact.status, AlacStatusOk);
}

TEST(RiceDecoder, LastWordPastTheEnd) {
    // One byte of data and spare bytes of ones: the escape word of 25 bits
    // runs 17 bits past and is refused after writing the residual.
    std::vector<uint8_t> escape = {0xff};
    FastResult far = FastDecode(Params(10, 40, 14), escape, 1, 16, 0, 0xff);
    EXPECT_EQ(far.status, AlacStatusInvalid);
    EXPECT_EQ(far.output[0], -32768);
    EXPECT_EQ(far.bitsUsed, 25u);
    // A k = 1 word "1110" at bit 6 ends 2 bits past: accepted.
    std::vector<uint8_t> nearWord = {0x03};
    PacketBuffer buffer(nearWord, 0x80); // the spare byte supplies "10"
    BitReader reader;
    BitReaderInit(&reader, buffer.data, 1);
    SkipBits(&reader, 6);
    RiceParams params = Params(10, 40, 14);
    int32_t out[1];
    uint32_t used;
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, out, 1, 16, &used), AlacStatusOk);
    EXPECT_EQ(out[0], -2);
    EXPECT_EQ(reader.current, reader.end);
    EXPECT_EQ(reader.bitOffset, 2u);
    // A code word may not start at the end.
    BitReaderInit(&reader, buffer.data, 1);
    SkipBits(&reader, 8);
    EXPECT_EQ(DecodeRiceResiduals(&params, &reader, out, 1, 16, &used), AlacStatusInvalid);
}

// Random residuals through the test encoder, decoded by both versions.
TEST(RiceDecoder, MatchesThePlainVersionOnRandomData) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; round++) {
        uint32_t kLimit = 1 + rng() % 24; // includes k above 16
        uint32_t escapeBits = 2 + rng() % 31;
        uint32_t multiplier = rng() % 447; // (7 x 255) >> 2 at most
        uint32_t history = rng() % 256;
        RiceParams params = Params(history, multiplier, kLimit);
        uint32_t count = 1 + rng() % 600;
        std::vector<int32_t> residuals(count);
        uint32_t scale = rng() % (escapeBits < 20 ? escapeBits : 20);
        int32_t limit = escapeBits >= 32 ? 0x3fffffff : (int32_t)((1u << (escapeBits - 1)) - 1);
        for (uint32_t i = 0; i < count; i++) {
            int32_t r = (int32_t)(rng() % (2u << scale)) - (int32_t)(1u << scale);
            if (rng() % 4 == 0) r = 0; // zero stretches reach the run mode
            if (rng() % 50 == 0) r = (int32_t)(rng() % (uint32_t)limit);
            if (r > limit) r = limit;
            if (r < -limit) r = -limit;
            residuals[i] = r;
        }
        for (uint32_t i = 0; i + 40 < count && rng() % 3 == 0; i += 40)
            for (uint32_t z = 0; z < 30; z++)
                residuals[i + z] = 0;
        BitWriter w;
        w.Put(rng(), rng() % 8); // start at any bit offset
        uint32_t start = (uint32_t)w.bitCount;
        PutRiceResiduals(w, params, residuals, escapeBits);
        FastResult fast = FastDecode(params, w.bytes, count, escapeBits, start);
        ASSERT_EQ(fast.status, AlacStatusOk) << round;
        ASSERT_EQ(fast.output, residuals) << round;
        // The plain version from the same start: compare bit counts.
        std::vector<uint8_t> shifted;
        {
            BitWriter s;
            for (uint64_t b = start; b < w.bitCount; b++)
                s.Put((w.bytes[b >> 3] >> (7 - (b & 7))) & 1, 1);
            shifted = s.bytes;
        }
        PlainResult plain = PlainDecode(params, shifted, count, escapeBits);
        ASSERT_EQ(plain.status, AlacStatusOk) << round;
        ASSERT_EQ(plain.output, residuals) << round;
        ASSERT_EQ((uint64_t)fast.bitsUsed, plain.bitsUsed) << round;
    }
}

// Full-scale noise drives the history to about 2^9 times the mean value, up
// to 2^24 for 16-bit residuals, so the code parameter reaches every k limit up
// to 15, where it must be clamped; 24-bit residuals are escapes that saturate
// the history in between.
TEST(RiceDecoder, FullScaleNoiseAtEveryKLimit) {
    std::mt19937 rng(2413);
    for (uint32_t residualBits : {16u, 24u}) {
        for (uint32_t kLimit = 1; kLimit <= 24; kLimit++) {
            SCOPED_TRACE(testing::Message()
                         << residualBits << "-bit residuals, k limit " << kLimit);
            const RiceParams params = Params(10, 40, kLimit);
            const int32_t largest = (1 << (residualBits - 1)) - 1;
            std::uniform_int_distribution<int32_t> noise(-largest, largest);
            std::vector<int32_t> residuals(2048);
            for (int32_t &r : residuals)
                r = noise(rng);
            BitWriter w;
            PutRiceResiduals(w, params, residuals, residualBits);
            FastResult fast = FastDecode(params, w.bytes, 2048, residualBits);
            PlainResult plain = PlainDecode(params, w.bytes, 2048, residualBits);
            ASSERT_EQ(plain.status, AlacStatusOk);
            ASSERT_EQ(plain.output, residuals);
            ASSERT_EQ(fast.status, AlacStatusOk);
            ASSERT_EQ(fast.output, residuals);
            ASSERT_EQ((uint64_t)fast.bitsUsed, plain.bitsUsed);
        }
    }
}

// Random bytes (not made by the encoder) must decode alike, failures included.
TEST(RiceDecoder, MatchesThePlainVersionOnRandomBytes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; round++) {
        uint32_t kLimit = 1 + rng() % 24;
        uint32_t escapeBits = rng() % 33;
        RiceParams params = Params(rng() % 256, rng() % 447, kLimit);
        std::vector<uint8_t> data(1 + rng() % 64);
        uint32_t density = rng() % 4;
        for (uint8_t &b : data) {
            b = (uint8_t)rng();
            if (density == 0) b &= (uint8_t)rng(); // more zeros: more runs
            if (density == 1) b |= (uint8_t)rng(); // more ones: escapes
        }
        uint32_t count = 1 + rng() % 300;
        FastResult fast = FastDecode(params, data, count, escapeBits);
        PlainResult plain = PlainDecode(params, data, count, escapeBits);
        // Bytes beyond the data read as zero in both (the spare bytes are zeroed).
        ASSERT_EQ(fast.status, plain.status) << round;
        if (plain.status == AlacStatusOk) {
            ASSERT_EQ(fast.output, plain.output) << round;
        }
        ASSERT_EQ((uint64_t)fast.bitsUsed, plain.bitsUsed) << round;
    }
}

} // namespace
