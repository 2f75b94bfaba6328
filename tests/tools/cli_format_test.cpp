// zelkalac decode --format: the source's depth by default, every sample
// format in WAV and raw, read back by our WAV reader and, where installed,
// by ffprobe and sox; and the float-to-integer conversion on its own.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/stream_test_util.h"

#include "tools/output/sample_format.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What a command prints on its standard output; empty when it cannot run.
std::string CommandOutput(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool Installed(const char *tool) {
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

const char *const kSources[] = {"music_1ch_16", "music_2ch_16", "music_6ch_16", "music_8ch_16",
                                "music_1ch_24", "music_2ch_24", "music_6ch_24", "music_8ch_24"};
const char *const kFormats[] = {"default", "s16", "s24", "f32"};

// Every source x every format x WAV and raw: the samples are the source's in
// the mask's order; the default of a 24-bit source is the source exactly, in
// 24 bits; ffprobe and sox read the WAV's format and length back.
TEST(CliFormat, EverySourceInEveryFormat) {
    const bool ffprobe = Installed("ffprobe"), sox = Installed("sox");
    for (const char *name : kSources) {
        const FixtureEntry entry = FindFixture(name);
        for (const char *format : kFormats) {
            for (bool raw : {false, true}) {
                SCOPED_TRACE(std::string(name) + " " + format + (raw ? " raw" : " wav"));
                CliScratch scratch;
                const std::string out = scratch.Path(raw ? "out.raw" : "out.wav");
                std::vector<std::string> args = {"decode", entry.m4aPath, "-o", out};
                if (std::string(format) != "default") args.insert(args.end(), {"--format", format});
                if (raw) args.push_back("--raw");
                CliRun run = RunCli(args);
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                const int width = FormatBytes(entry, format);
                std::vector<uint8_t> samples = ReadFileBytes(out);
                if (!raw) {
                    WavFile wav = ParseWav(samples);
                    ASSERT_TRUE(wav.ok) << wav.error;
                    EXPECT_EQ(wav.bitsPerSample, width * 8);
                    EXPECT_EQ(wav.blockAlign, width * entry.channels);
                    samples = wav.data;
                }
                EXPECT_TRUE(SameSamples(samples, ExpectedPcm(entry, format), width));
                if (raw) continue;
                const std::string codec = std::string(format) == "f32"
                                              ? "pcm_f32le"
                                              : "pcm_s" + std::to_string(width * 8) + "le";
                if (ffprobe) {
                    const std::string probe = CommandOutput(
                        "ffprobe -v error -show_entries stream=codec_name,channels,duration_ts "
                        "-of default=nw=1 '" +
                        out + "'");
                    EXPECT_NE(probe.find("codec_name=" + codec + "\n"), std::string::npos) << probe;
                    EXPECT_NE(probe.find("channels=" + std::to_string(entry.channels) + "\n"),
                              std::string::npos)
                        << probe;
                    EXPECT_NE(probe.find("duration_ts=" + std::to_string(entry.frames) + "\n"),
                              std::string::npos)
                        << probe;
                }
                if (sox) {
                    EXPECT_EQ(CommandOutput("sox --i -b '" + out + "'"),
                              std::to_string(width * 8) + "\n");
                    EXPECT_EQ(CommandOutput("sox --i -s '" + out + "'"),
                              std::to_string(entry.frames) + "\n");
                }
            }
        }
    }
}

// A download is made once, as float: the default of a 16-bit source is then
// the float stream turned into 16-bit integers, checked exact, and equals the
// source as the 16-bit stream does; a 24-bit source gives its 24 bits.
TEST(CliFormat, DownloadInTheSourcesDepth) {
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    for (const char *name : {"faststart_2ch_16", "faststart_6ch_24"}) {
        SCOPED_TRACE(name);
        const FixtureEntry entry = FindFixture(name);
        CliScratch scratch;
        CliRun run = RunCli({"decode", server.Url(std::string(name) + ".m4a"), "--raw", "-o",
                             scratch.Path("out.raw")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SameSamples(ReadFileBytes(scratch.Path("out.raw")),
                                ExpectedPcm(entry, "default"), FormatBytes(entry, "default")));
    }
}

// The conversion keeps every value that is an integer of the format once
// scaled, and names the first one that is not; without the check (a 32-bit
// source) it rounds and clamps.
TEST(CliFormat, FloatConversionIsExactOrNamesTheSample) {
    const struct {
        SampleFormat format;
        std::vector<float> in;
        bool exact;
        size_t converted;            // the index returned
        std::vector<int64_t> values; // of the samples converted
    } cases[] = {
        {SampleFormat::S24,
         {0.5f, -1.0f, 8388607.0f / 8388608},
         true,
         3,
         {4194304, -8388608, 8388607}},
        {SampleFormat::S16, {-1.0f, 32767.0f / 32768, 1.0f / 32768}, true, 3, {-32768, 32767, 1}},
        {SampleFormat::S32, {0.25f, -1.0f}, true, 2, {536870912, -2147483648ll}},
        {SampleFormat::S24, {0.5f, 1.0f / (1 << 24), 0.25f}, true, 1, {4194304}}, // half a step
        {SampleFormat::S24, {0.25f, 1.0f}, true, 1, {2097152}},                   // out of range
        {SampleFormat::S16, {1.0f / (1 << 17)}, true, 0, {}},
        {SampleFormat::S24, {1.0f / (1 << 25), 1.0f, -2.0f}, false, 3, {0, 8388607, -8388608}},
        {SampleFormat::S32, {1.0f}, false, 1, {2147483647}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(SampleFormatName(c.format)) + " " + std::to_string(c.in.size()) +
                     " values, exact " + (c.exact ? "yes" : "no"));
        std::vector<uint8_t> data(c.in.size() * 4);
        memcpy(data.data(), c.in.data(), data.size());
        EXPECT_EQ(ConvertFloatSamples(data.data(), c.in.size(), c.format, c.exact), c.converted);
        const uint32_t width = SampleFormatBytes(c.format);
        for (size_t i = 0; i < c.values.size(); ++i) {
            uint64_t bits = 0;
            for (uint32_t b = 0; b < width; ++b)
                bits |= static_cast<uint64_t>(data[i * width + b]) << (8 * b);
            const int64_t value =
                static_cast<int64_t>(bits << (64 - 8 * width)) >> (64 - 8 * width);
            EXPECT_EQ(value, c.values[i]) << "sample " << i;
        }
    }
}

// The vector forms against the portable loop on random blocks: the same index
// and the same bytes before it, with the float of the sample named left in
// its place; values that do not convert (half steps, the range's ends, NaN,
// infinities) sit at random places, also in the first and last block.
TEST(CliFormat, VectorConversionMatchesThePortableLoop) {
    const ConversionUnits best = DetectConversionUnits();
    std::vector<ConversionUnits> forms;
    if (best == ConversionUnits::Avx2) forms = {ConversionUnits::Sse41, ConversionUnits::Avx2};
    if (best == ConversionUnits::Sse41) forms = {ConversionUnits::Sse41};
    if (forms.empty()) GTEST_SKIP() << "no vector units on this processor";
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const float bad[] = {0.5f, -0.5f, 1e10f, -1e10f, NAN, INFINITY, -INFINITY};
    for (SampleFormat format : {SampleFormat::S16, SampleFormat::S24, SampleFormat::S32}) {
        const uint32_t bits = SampleFormatBytes(format) * 8;
        // The values of a source of up to 24 bits at this depth: a float holds
        // 24 significant bits, so s32 gets 24-bit values shifted up.
        const uint32_t valueBits = bits < 24 ? bits : 24;
        const float step = ldexpf(1.0f, -static_cast<int>(valueBits - 1));
        for (int round = 0; round < 400; ++round) {
            const size_t count = next() % 70;
            std::vector<float> in(count);
            for (float &x : in) {
                const int32_t v = static_cast<int32_t>(next() % (1u << valueBits)) -
                                  static_cast<int32_t>(1u << (valueBits - 1));
                x = static_cast<float>(v) * step;
            }
            // The range's ends: -1.0 converts, +1.0 does not.
            if (count && round % 3 == 0) in[next() % count] = -1.0f;
            if (count && round % 2 == 1) {
                const size_t at = round % 8 == 1 ? count - 1 : next() % count;
                const float b = bad[next() % (sizeof bad / sizeof bad[0])];
                // Half a step off an integer (for s32 half of 2^-31, as a
                // 24-bit value's own steps scale to integers there).
                const bool half = b == 0.5f || b == -0.5f;
                const float offStep = bits == 32 ? b * ldexpf(1.0f, -31) : in[at] + b * step;
                in[at] = round % 5 == 1 ? 1.0f : (half ? offStep : b);
            }
            const uint8_t *inBytes = reinterpret_cast<const uint8_t *>(in.data());
            std::vector<uint8_t> expected(inBytes, inBytes + count * 4);
            const size_t want = ConvertFloatSamplesWith(ConversionUnits::Portable, expected.data(),
                                                        count, format, true);
            for (ConversionUnits form : forms) {
                SCOPED_TRACE(std::string(SampleFormatName(format)) + " round " +
                             std::to_string(round) + " form " +
                             std::to_string(static_cast<int>(form)));
                std::vector<uint8_t> data(inBytes, inBytes + count * 4);
                const size_t got = ConvertFloatSamplesWith(form, data.data(), count, format, true);
                ASSERT_EQ(got, want);
                const size_t width = SampleFormatBytes(format);
                EXPECT_TRUE(std::equal(data.begin(), data.begin() + got * width, expected.begin()));
                if (got < count) {
                    EXPECT_TRUE(std::equal(data.begin() + got * 4, data.begin() + got * 4 + 4,
                                           inBytes + got * 4));
                }
            }
        }
    }
}

TEST(CliFormat, UnknownFormatIsAUsageError) {
    CliRun run = RunCli({"decode", "x.m4a", "--format", "s8"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zelkalac: unknown sample format 's8' (s16, s24, s32, f32 or default)\n");
}

// A 32-bit source (ffmpeg's encoder writes none: a verbatim file built here):
// the plug-in's floats keep 24 significant bits, which decode says once, and
// the integers are those floats scaled, rounded and clamped; s16 comes from
// the 16-bit stream and needs no note.
TEST(CliFormat, ThirtyTwoBitSourceSaysWhatItKeeps) {
    const uint32_t frames = 4096;
    using namespace streamtest;
    // Full-range 32-bit values (RandomSamples stops short of 32 bits).
    std::vector<int32_t> samples(frames * 2);
    uint64_t state = 32;
    for (int32_t &sample : samples) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        sample = static_cast<int32_t>(static_cast<uint32_t>(state >> 32));
    }
    samples[0] = INT32_MAX; // rounds to 1.0 as a float: clamped
    samples[1] = INT32_MIN;
    SynthFile synth;
    synth.bits = 32;
    synth.packets = {VerbatimPacket(2, 32, frames, samples)};
    synth.timeToSample = {{1, frames}};
    CliScratch scratch;
    const std::string input = scratch.Path("wide.m4a");
    WriteBytes(input, BuildM4a(synth));
    const std::string note = "zelkalac: " + input +
                             ": note: the source has 32-bit samples, of which the plug-in "
                             "delivers 24 significant bits; writing ";
    const struct {
        const char *format;
        int width;
        bool noted;
    } cases[] = {{"default", 4, true}, {"s24", 3, true}, {"s16", 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> args = {"decode", input, "--raw",
                                         "-f",     "-o",  scratch.Path("out.raw")};
        if (std::string(c.format) != "default") args.insert(args.end(), {"--format", c.format});
        CliRun run = RunCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.noted ? note + (c.width == 4 ? "s32" : "s24") + "\n" : "");
        const std::vector<uint8_t> bytes = ReadFileBytes(scratch.Path("out.raw"));
        ASSERT_EQ(bytes.size(), samples.size() * c.width);
        for (size_t i = 0; i < samples.size(); ++i) {
            int64_t expected;
            if (c.width == 2) {
                expected = samples[i] >> 16;
            } else {
                const double scaled =
                    static_cast<double>(static_cast<float>(samples[i]) * (1.0f / 2147483648.0f)) *
                    static_cast<double>(1ll << (c.width * 8 - 1));
                const double high = static_cast<double>((1ll << (c.width * 8 - 1)) - 1);
                expected = static_cast<int64_t>(fmin(nearbyint(scaled), high));
            }
            uint64_t raw = 0;
            for (int b = 0; b < c.width; ++b)
                raw |= static_cast<uint64_t>(bytes[i * c.width + b]) << (8 * b);
            const int64_t value =
                static_cast<int64_t>(raw << (64 - 8 * c.width)) >> (64 - 8 * c.width);
            ASSERT_EQ(value, expected) << "sample " << i << " of " << samples[i];
        }
    }
}

} // namespace
