// The generated and committed ALAC files are what their manifests claim: every
// case the other tests rely on is present, and the source samples fit their
// bit depth and frame count.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <set>

TEST(FixtureSet, GeneratedSetHoldsEveryKindAndLayout) {
    std::vector<FixtureEntry> entries = LoadManifest();
    ASSERT_FALSE(entries.empty());
    std::set<std::string> kinds, layouts;
    std::set<int> channels16, channels24;
    for (const FixtureEntry &e : entries) {
        kinds.insert(e.kind);
        layouts.insert(e.layout);
        (e.bits == 16 ? channels16 : channels24).insert(e.channels);
    }
    for (const char *kind : {"music", "noise", "short", "video", "tagged"})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    EXPECT_TRUE(layouts.count("moov_first"));
    EXPECT_TRUE(layouts.count("mdat_first"));
    EXPECT_EQ(channels16, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (int ch : {1, 2, 6, 8})
        EXPECT_TRUE(channels24.count(ch)) << ch;
}

TEST(FixtureSet, SourceSamplesFitTheirBitDepth) {
    for (const FixtureEntry &e : LoadManifest()) {
        std::vector<int32_t> samples = ReadSourceSamples(e);
        ASSERT_EQ(samples.size(), size_t(e.frames) * size_t(e.channels)) << e.name;
        const int32_t hi = (1 << (e.bits - 1)) - 1, lo = -hi - 1;
        int32_t seenMin = 0, seenMax = 0;
        for (int32_t v : samples) {
            seenMin = std::min(seenMin, v);
            seenMax = std::max(seenMax, v);
        }
        EXPECT_GE(seenMin, lo) << e.name;
        EXPECT_LE(seenMax, hi) << e.name;
        // Noise is full scale; a silent file is all zero; anything else must
        // use more than the lowest 16 bits when it is 24-bit.
        if (e.kind == "noise") {
            EXPECT_TRUE(seenMin < lo / 2 && seenMax > hi / 2) << e.name;
        }
        if (e.kind == "silence") {
            EXPECT_TRUE(seenMin == 0 && seenMax == 0) << e.name;
        } else if (e.bits == 24) {
            EXPECT_GT(seenMax, 1 << 16) << e.name;
        }
    }
}

TEST(FixtureSet, SmallCommittedSetLoads) {
    std::vector<FixtureEntry> entries = LoadManifest(SmallFixtureDir());
    ASSERT_EQ(entries.size(), 5u);
    for (const FixtureEntry &e : entries)
        EXPECT_FALSE(ReadFileBytes(e.m4aPath).empty()) << e.name;
}

TEST(FixtureSet, ExpectedOutputsScaleBySourceDepth) {
    const std::vector<int32_t> s24 = {-(1 << 23), (1 << 23) - 1, -1, 255, 256};
    EXPECT_EQ(ExpectedInt16(s24, 24), (std::vector<int16_t>{-32768, 32767, -1, 0, 1}));
    std::vector<float> f24 = ExpectedFloat(s24, 24);
    EXPECT_EQ(f24[0], -1.0f);
    EXPECT_EQ(f24[1], 8388607.0f / 8388608.0f);
    EXPECT_EQ(f24[2], -1.0f / 8388608.0f);
    const std::vector<int32_t> s16 = {-32768, 32767, -1};
    EXPECT_EQ(ExpectedInt16(s16, 16), (std::vector<int16_t>{-32768, 32767, -1}));
    EXPECT_EQ(ExpectedFloat(s16, 16),
              (std::vector<float>{-1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}));
}
