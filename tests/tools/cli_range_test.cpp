// zelkalac decode --start/--end: cut at the frame, in every form of time and
// in samples, through the split, in WAV, raw and on standard output.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RangeCase {
    const char *fixture;
    const char *format;
    const char *start; // nullptr: from the start
    const char *end;   // nullptr: to the end
    uint64_t firstFrame;
    uint64_t endFrame;          // 0: the fixture's last frame + 1
    const char *seek = nullptr; // --seek instead of --start
};

// split_2ch_16: 353121 frames at 44.1 kHz, packets of 4096 frames;
// split_6ch_24: 96077 frames at 48 kHz.
const RangeCase kRanges[] = {
    {"split_2ch_16", "s16", "1.5", "2.5", 66150, 110250},
    {"split_2ch_16", "f32", "0:01.5", "00:00:02.5", 66150, 110250},
    {"split_2ch_16", "s16", "4095s", "4097s", 4095, 4097}, // across a packet boundary
    {"split_2ch_16", "s24", "0", "1s", 0, 1},
    {"split_2ch_16", "s16", "353120s", nullptr, 353120, 0}, // the last frame
    {"split_2ch_16", "s16", nullptr, "1", 0, 44100},
    {"split_2ch_16", "f32", "0:07.9", nullptr, 348390, 0},
    {"split_2ch_16", "s16", "0.000023", "353121s", 1, 0}, // 1.01 frames: frame 1; to the end
    {"split_6ch_24", "default", "0.5", "1.25", 24000, 60000},
    {"split_6ch_24", "s16", "12345s", "1.9", 12345, 91200},
    // Over a mebibyte of the stream's output: read in ranges on -j 8.
    {"split_2ch_16", "s24", "1.00001", "7.5", 44100, 330750},
    {"split_6ch_24", "default", "4101s", "1.9", 4101, 91200},
    {"split_2ch_16", "s16", "0.5", nullptr, 22050, 0},
    // --seek (the packet's start: 1.1 s is frame 48510, in packet 11) with --end.
    {"split_2ch_16", "s16", nullptr, "1.5", 45056, 66150, "1.1"},
    {"split_2ch_16", "f32", nullptr, "7.5", 45056, 330750, "1.1"},
    // --seek in the other time forms; --end counted back from the end.
    {"split_2ch_16", "s16", nullptr, "1.5", 45056, 66150, "0:01.1"},
    {"split_2ch_16", "s16", "1.5", "-5.5", 66150, 353121 - 242550},
    {"split_2ch_16", "s24", nullptr, "-1000s", 0, 353121 - 1000},
    {"split_6ch_24", "default", "0.5", "-0:00.25", 24000, 96077 - 12000},
};

// -j 1 gives the source's frames [first, end); -j 8 the same bytes, into a
// file and on standard output (split across threads where the range is long).
TEST(CliRange, CutsAtTheFrame) {
    for (const RangeCase &c : kRanges) {
        const FixtureEntry entry = FindFixture(c.fixture);
        const uint64_t endFrame = c.endFrame ? c.endFrame : entry.frames;
        const int width = FormatBytes(entry, c.format);
        for (bool raw : {false, true}) {
            SCOPED_TRACE(std::string(c.fixture) + " " + c.format + " --start " +
                         (c.start ? c.start : "-") + " --seek " + (c.seek ? c.seek : "-") +
                         " --end " + (c.end ? c.end : "-") + (raw ? " raw" : " wav"));
            CliScratch scratch;
            std::vector<std::string> base = {"decode", entry.m4aPath};
            if (std::string(c.format) != "default") base.insert(base.end(), {"--format", c.format});
            if (c.start) base.insert(base.end(), {"--start", c.start});
            if (c.seek) base.insert(base.end(), {"--seek", c.seek});
            if (c.end) base.insert(base.end(), {"--end", c.end});
            if (raw) base.push_back("--raw");
            auto with = [&](std::initializer_list<const char *> more) {
                std::vector<std::string> args = base;
                args.insert(args.end(), more.begin(), more.end());
                return args;
            };
            const std::string one = scratch.Path("j1"), eight = scratch.Path("j8");
            CliRun run = RunCli(with({"-j", "1", "-o", one.c_str()}));
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::vector<uint8_t> bytes = ReadFileBytes(one);
            std::vector<uint8_t> samples = bytes;
            if (!raw) {
                WavFile wav = ParseWav(bytes);
                ASSERT_TRUE(wav.ok) << wav.error;
                EXPECT_EQ(wav.dataSize, (endFrame - c.firstFrame) * entry.channels * width);
                samples = wav.data;
            }
            EXPECT_TRUE(
                SameSamples(samples, ExpectedPcm(entry, c.format, c.firstFrame, endFrame), width));
            CliRun split = RunCli(with({"-j", "8", "-o", eight.c_str()}));
            ASSERT_EQ(split.status, 0) << split.err;
            EXPECT_TRUE(ReadFileBytes(eight) == bytes) << "-j 8 differs from -j 1";
            CliRun piped = RunCli(with({"-j", "8", "-o", "-"}));
            ASSERT_EQ(piped.status, 0) << piped.err;
            EXPECT_TRUE(AsBytes(piped.out) == bytes) << "standard output differs from the file";
        }
    }
}

// Ranges that cannot be cut: past the end is a failure that names the
// stream's length; what the command line alone shows wrong is a usage error.
TEST(CliRange, RefusedRanges) {
    const FixtureEntry entry = FindFixture("long_2ch_16"); // 88323 frames, 2.003 s
    const std::string lasts = " (the stream lasts 2.003 s, 88323 samples)\n";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string message; // after "zelkalac: ", the input's name where it is quoted
        bool namesInput;
    } cases[] = {
        {{"--start", "3"}, 1, "cannot start at 3" + lasts, true},
        {{"--start", "1", "--end", "-1.5"},
         1,
         "--end -1.5 is not after the start (1.000 s)\n",
         true},
        {{"--start", "88323s"}, 1, "cannot start at 88323s" + lasts, true},
        {{"--end", "0:03"}, 1, "cannot end at 0:03: past the end" + lasts, true},
        {{"--start", "1s", "--end", "0.00001"},
         1,
         "--end 0.00001 is not after the start (0.000 s)\n",
         true},
        {{"--start", "2", "--end", "1.5"}, 2, "--end 1.5 is not after --start 2\n", false},
        {{"--start", "5s", "--end", "5s"}, 2, "--end 5s is not after --start 5s\n", false},
        {{"--start", "1:75"},
         2,
         "--start needs a time ([[hh:]mm:]ss[.fff]) or a sample count (N s), not '1:75'\n",
         false},
        {{"--end", "1.5s"},
         2,
         "--end needs a time ([[hh:]mm:]ss[.fff]) or a sample count (N s), or -TIME from the "
         "end, not '1.5s'\n",
         false},
        {{"--start", "-1"},
         2,
         "--start needs a time ([[hh:]mm:]ss[.fff]) or a sample count (N s), not '-1'\n",
         false},
        {{"--start", "1", "--seek", "1"},
         2,
         "options --seek and --start exclude each other\n",
         false},
        // 1 s lies in the packet that starts at frame 40960 (0.929 s), after 0.9 s.
        {{"--seek", "1", "--end", "0.9"}, 1, "--end 0.9 is not after the start (0.929 s)\n", true},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &option : c.options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        CliScratch scratch;
        std::vector<std::string> args = {"decode", entry.m4aPath, "-o", scratch.Path("out.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "zelkalac: " + (c.namesInput ? entry.m4aPath + ": " : "") + c.message);
        EXPECT_TRUE(scratch.List().empty());
    }
}

} // namespace
