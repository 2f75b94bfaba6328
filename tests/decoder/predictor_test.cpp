#include "decoder/predictor.h"

#include "support/reference_decoder.h"
#include "support/vector_forms.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Predictor, WorkedExample) {
    std::vector<int32_t> residuals = {100, 20, -10, 30, 5, -40, 0, 12};
    std::vector<int32_t> out(8, 0);
    int16_t c[2] = {3, -1};
    UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), 8, c, 2, 16, 2);
    EXPECT_EQ(out, (std::vector<int32_t>{100, 120, 110, 133, 138, 99, 97, 129}));
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(c[1], -3);
}

TEST(Predictor, OrderZeroCopiesWithoutSignExtension) {
    std::vector<int32_t> residuals = {70000, -70000, 5};
    std::vector<int32_t> out(3, 0);
    UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), 3, nullptr, 0, 16, 0);
    EXPECT_EQ(out, residuals);
}

TEST(Predictor, Order31IsARunningSum) {
    std::vector<int32_t> residuals = {32767, 1, 1, -5};
    std::vector<int32_t> out(4, 0);
    UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), 4, nullptr, 31, 16, 0);
    EXPECT_EQ(out, (std::vector<int32_t>{32767, -32768, -32767, -32772 + 65536}));
    // Width 32: a plain wrapping sum, here in place.
    std::vector<int32_t> wide = {0x7fffffff, 1, 2};
    UnpredictChannelFor(DetectVectorUnits())(wide.data(), wide.data(), 3, nullptr, 31, 32, 0);
    EXPECT_EQ(wide, (std::vector<int32_t>{0x7fffffff, INT32_MIN, INT32_MIN + 2}));
}

TEST(Predictor, ShortChannelsRunOnlyTheWarmUp) {
    for (int32_t count : {0, 1, 3, 5}) {
        std::vector<int32_t> residuals = {7, 1, 2, 3, 4, 99};
        std::vector<int32_t> out(6, -1);
        int16_t c[4] = {1, 2, 3, 4};
        UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), count, c, 4, 16, 3);
        int32_t sum = 0;
        for (int32_t j = 0; j < count; j++)
            EXPECT_EQ(out[j], sum += residuals[j]) << count;
        for (int32_t j = count; j < 6; j++)
            EXPECT_EQ(out[j], -1) << count;
        EXPECT_EQ(c[0], 1);
        EXPECT_EQ(c[3], 4);
    }
}

TEST(Predictor, AdaptationSteps) {
    // Order 2, s = 0, ascending history so every difference is positive.
    struct Case {
        const char *name;
        int32_t residual;
        int16_t c0, c1; // after the one filtered sample
    } cases[] = {
        {"zero changes nothing", 0, 10, 10},
        // |d1| = 2 (l = 1): r = 1 <= 2 stops after c1.
        {"small positive", 1, 10, 11},
        // r = 100: c1 += 1 (a = 2 x 1), r = 98; c0 += 1 (a = 3 x 2), r = 92.
        {"large positive", 100, 11, 11},
        // r = -100: both change and r stays negative.
        {"large negative", -100, 9, 9},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> residuals = {0, 2, 1, c.residual};
        std::vector<int32_t> out(4);
        int16_t coefficients[2] = {10, 10};
        UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), 4, coefficients, 2,
                                                 16, 0);
        EXPECT_EQ(coefficients[0], c.c0) << c.name;
        EXPECT_EQ(coefficients[1], c.c1) << c.name;
    }
}

TEST(Predictor, RoundingTermOfShiftZero) {
    // s = 0 makes the rounding term 2^31: it flips the top bit for width 32 and
    // vanishes in the sign extension of any narrower width.
    std::vector<int32_t> residuals = {0, 0, 5};
    for (uint32_t w : {16u, 32u}) {
        std::vector<int32_t> out(3);
        int16_t c[1] = {0};
        UnpredictChannelFor(DetectVectorUnits())(residuals.data(), out.data(), 3, c, 1, w, 0);
        EXPECT_EQ(out[2], w == 32 ? (int32_t)(0x80000005u) : 5) << w;
    }
}

struct RandomChannel {
    std::vector<int32_t> residuals;
    std::vector<int16_t> coefficients;
    uint32_t width, shift;
};

// Widths up to 28 for orders up to 8 (27 and 28 are past the vector forms'
// limit of 26, so both the vector and the scalar paths of those orders are
// compared), 25 above.
RandomChannel MakeRandomChannel(std::mt19937 &rng, uint32_t order) {
    static const uint32_t widths[] = {8, 16, 17, 20, 24, 25, 26, 28, 27};
    RandomChannel ch;
    ch.width = widths[rng() % (order <= 8 ? 9 : 6)];
    ch.shift = rng() % 16;
    uint32_t count = rng() % 3 == 0 ? rng() % 40 : 200 + rng() % 4000;
    uint32_t magnitude = 1u << (rng() % (ch.width - 1));
    for (uint32_t i = 0; i < count; i++) {
        int32_t r = (int32_t)(rng() % (2 * magnitude + 1)) - (int32_t)magnitude;
        if (rng() % 7 == 0) r = 0;
        ch.residuals.push_back(r);
    }
    int32_t cmax = rng() % 2 ? 32767 : 2048;
    for (uint32_t k = 0; k < order; k++)
        ch.coefficients.push_back((int16_t)((int32_t)(rng() % (2 * cmax + 1)) - cmax));
    return ch;
}

// Every order against the reference decoder's plain rule, on every path this processor runs: the
// vector forms (orders 4 to 8), the unrolled orders 1 to 8 (which the
// encoders use most) and the general path; outputs and final coefficients.
TEST(Predictor, AllOrdersMatchThePlainRuleOnRandomData) {
    std::mt19937 rng(2024);
    for (uint32_t order = 0; order <= 31; order++) {
        int rounds = (order >= 4 && order <= 8) ? 60 : 12;
        for (int round = 0; round < rounds; round++) {
            RandomChannel ch = MakeRandomChannel(rng, order);
            std::vector<int32_t> expected(ch.residuals.size(), 0);
            std::vector<int16_t> expectedCoefs = ch.coefficients;
            ReferenceUnpredict(ch.residuals.data(), expected.data(), (uint32_t)expected.size(),
                               expectedCoefs.data(), order, ch.width, ch.shift);

            for (AlacVectorUnits units : VectorFormsToTest()) {
                SCOPED_TRACE(testing::Message() << VectorFormName(units) << ", order " << order
                                                << ", round " << round);
                std::vector<int32_t> out(ch.residuals.size(), 0);
                std::vector<int16_t> coefs = ch.coefficients;
                coefs.resize(32);
                UnpredictChannelFor(units)(ch.residuals.data(), out.data(), (int32_t)out.size(),
                                           coefs.data(), order, ch.width, ch.shift);
                ASSERT_EQ(out, expected);
                coefs.resize(order);
                ASSERT_EQ(coefs, expectedCoefs);

                // In place, as the running-sum pass and callers may use it.
                std::vector<int32_t> inPlace = ch.residuals;
                std::vector<int16_t> coefs2 = ch.coefficients;
                coefs2.resize(32);
                UnpredictChannelFor(units)(inPlace.data(), inPlace.data(), (int32_t)inPlace.size(),
                                           coefs2.data(), order, ch.width, ch.shift);
                ASSERT_EQ(inPlace, expected) << "in place";
            }
        }
    }
}

} // namespace
