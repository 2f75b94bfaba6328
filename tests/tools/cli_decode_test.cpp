// zelkalac decode: the WAV it writes, --raw, every way of making the stream,
// --seek, standard output and the default output name.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WavCase {
    const char *fixture;
    const char *format;   // --format: s16, s24, s32, f32, or default (none given)
    uint16_t formatTag;   // 1 PCM, 3 float, 0xfffe extensible
    uint32_t channelMask; // extensible only
};

// Every channel count, every sample format, 16- and 24-bit sources; the
// default keeps the source's depth.
const WavCase kWavCases[] = {
    {"music_1ch_16", "s16", 1, 0},
    {"music_2ch_16", "s16", 1, 0},
    {"music_2ch_16", "f32", 3, 0},
    {"music_1ch_24", "f32", 3, 0},
    {"music_2ch_24", "s16", 1, 0},
    {"music_3ch_16", "s16", 0xfffe, 0x007},
    {"music_4ch_16", "s16", 0xfffe, 0x107},
    {"music_5ch_16", "f32", 0xfffe, 0x037},
    {"music_6ch_16", "s16", 0xfffe, 0x03f},
    {"music_6ch_24", "f32", 0xfffe, 0x03f},
    {"music_7ch_16", "s16", 0xfffe, 0x13f},
    {"music_8ch_16", "s16", 0xfffe, 0x0ff},
    {"music_8ch_24", "f32", 0xfffe, 0x0ff},
    {"music_3ch_16", "f32", 0xfffe, 0x007},
    {"music_4ch_16", "f32", 0xfffe, 0x107},
    {"music_5ch_16", "s16", 0xfffe, 0x037},
    {"music_7ch_16", "f32", 0xfffe, 0x13f},
    // The source's depth by default, and the integer formats wider than 16 bits.
    {"music_1ch_16", "default", 1, 0},
    {"music_2ch_16", "default", 1, 0},
    {"music_1ch_24", "default", 1, 0},
    {"music_2ch_24", "default", 1, 0},
    {"music_6ch_24", "default", 0xfffe, 0x03f},
    {"music_8ch_24", "default", 0xfffe, 0x0ff},
    {"music_6ch_16", "default", 0xfffe, 0x03f},
    {"music_2ch_16", "s24", 1, 0},
    {"music_2ch_24", "s24", 1, 0},
    {"music_8ch_16", "s24", 0xfffe, 0x0ff},
    {"music_1ch_24", "s32", 1, 0},
    {"music_6ch_24", "s32", 0xfffe, 0x03f},
    {"music_7ch_16", "s24", 0xfffe, 0x13f},
    {"noise_2ch_24", "default", 1, 0},
};

void PrintTo(const WavCase &c, std::ostream *out) {
    *out << c.fixture << " " << c.format;
}

class CliWav : public ::testing::TestWithParam<WavCase> {};

// The header describes the audio, and the samples are the source's, in the
// order of the speaker mask (ffmpeg's order of the source layout), also for
// the counts the stream delivers centre first (3, 4, 5 and 7).
TEST_P(CliWav, HeaderAndSamplesMatchTheSource) {
    const WavCase &c = GetParam();
    FixtureEntry entry = FindFixture(c.fixture);
    CliScratch scratch;
    const std::string out = scratch.Path("out.wav");
    std::vector<std::string> args = {"decode", entry.m4aPath, "-o", out};
    if (std::string(c.format) != "default") args.insert(args.end(), {"--format", c.format});
    CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    WavFile wav = ParseWav(ReadFileBytes(out));
    ASSERT_TRUE(wav.ok) << wav.error;
    const bool floatOutput = std::string(c.format) == "f32";
    const uint32_t bytesPerSample = static_cast<uint32_t>(FormatBytes(entry, c.format));
    EXPECT_EQ(wav.formatTag, c.formatTag);
    EXPECT_EQ(wav.fmtSize, c.formatTag == 0xfffe ? 40u : floatOutput ? 18u : 16u);
    EXPECT_EQ(wav.channels, entry.channels);
    EXPECT_EQ(wav.sampleRate, entry.rate);
    EXPECT_EQ(wav.blockAlign, entry.channels * bytesPerSample);
    EXPECT_EQ(wav.byteRate, entry.rate * entry.channels * bytesPerSample);
    EXPECT_EQ(wav.bitsPerSample, bytesPerSample * 8);
    EXPECT_EQ(wav.dataSize, uint64_t(entry.frames) * entry.channels * bytesPerSample);
    if (c.formatTag == 0xfffe) {
        EXPECT_EQ(wav.channelMask, c.channelMask);
        EXPECT_EQ(wav.validBits, bytesPerSample * 8);
        EXPECT_EQ(wav.subFormat, floatOutput ? 3 : 1);
        EXPECT_TRUE(wav.guidTailOk);
    }
    EXPECT_EQ(wav.hasFact, floatOutput);
    if (floatOutput) {
        EXPECT_EQ(wav.factFrames, entry.frames);
    }
    EXPECT_TRUE(SameSamples(wav.data, ExpectedPcm(entry, c.format), bytesPerSample));
    // Nothing but the WAV is left in the directory (no temporary file).
    EXPECT_EQ(scratch.List(), std::vector<std::string>{"out.wav"});
}

INSTANTIATE_TEST_SUITE_P(Formats, CliWav, ::testing::ValuesIn(kWavCases),
                         [](const ::testing::TestParamInfo<WavCase> &info) {
                             return std::string(info.param.fixture) + "_" + info.param.format;
                         });

// --raw writes the samples without a header: exactly the source PCM (what
// ffmpeg -f s16le gives), in the same channel order as the WAV, for every
// channel count.
TEST(CliRaw, EqualsTheSourcePcm) {
    const struct {
        const char *fixture;
        bool floatOutput;
    } cases[] = {{"music_2ch_16", false}, {"music_2ch_24", false}, {"noise_2ch_24", true},
                 {"music_1ch_16", true},  {"music_3ch_16", false}, {"music_5ch_16", true},
                 {"music_6ch_24", false}, {"music_7ch_16", false}, {"music_8ch_16", true},
                 {"music_3ch_16", true},  {"music_4ch_16", false}, {"music_4ch_16", true},
                 {"music_5ch_16", false}, {"music_7ch_16", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.floatOutput ? " float" : " 16-bit"));
        FixtureEntry entry = FindFixture(c.fixture);
        CliScratch scratch;
        std::vector<std::string> args = {"decode", entry.m4aPath, "--raw", "-o",
                                         scratch.Path("out.raw")};
        args.push_back(c.floatOutput ? "--float" : "--format=s16");
        CliRun run = RunCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SameSamples(ReadFileBytes(scratch.Path("out.raw")),
                                ExpectedBytes(entry, c.floatOutput), c.floatOutput ? 4 : 2));
    }
}

// Sources with a code word of 65535 right after a zero run, which the encoder
// counts with the run's carry and saturates the history on. Without that
// rule the 40-frame file decoded with status 0 to a wrong last frame, and
// the 100-frame file failed with its only packet dropped.
TEST(CliHistorySaturation, WordOf65535AfterAZeroRunDecodedSilentlyWrong) {
    for (const char *fixture : {"history_saturation_40f", "history_saturation_100f"})
        for (bool floatOutput : {true, false}) {
            SCOPED_TRACE(std::string(fixture) + (floatOutput ? " float" : " 16-bit"));
            FixtureEntry entry = FindFixture(fixture);
            CliScratch scratch;
            std::vector<std::string> args = {"decode", entry.m4aPath, "--raw", "-o",
                                             scratch.Path("out.raw")};
            // The 24-bit source's upper 16 bits, or all of it in float.
            args.insert(args.end(), {"--format", floatOutput ? "f32" : "s16"});
            CliRun run = RunCli(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(SameSamples(ReadFileBytes(scratch.Path("out.raw")),
                                    ExpectedBytes(entry, floatOutput), floatOutput ? 4 : 2));
        }
}

// Every way of making the stream gives the same samples.
class CliSource : public ::testing::TestWithParam<const char *> {};

TEST_P(CliSource, DecodesTheSourcePcm) {
    FixtureEntry entry = FindFixture("music_2ch_16");
    CliScratch scratch;
    CliRun run = RunCli(
        {"decode", entry.m4aPath, "--source", GetParam(), "--raw", "-o", scratch.Path("out.raw")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(
        SameSamples(ReadFileBytes(scratch.Path("out.raw")), ExpectedBytes(entry, false), 2));
}

INSTANTIATE_TEST_SUITE_P(Sources, CliSource, ::testing::Values("path", "memory", "procs", "host"));

TEST(CliSourceHost, LoadsThePluginNamedByOptionOrEnvironment) {
    FixtureEntry entry = FindFixture("music_1ch_16");
    CliScratch scratch;
    const std::string out = scratch.Path("out.raw");
    CliRun byOption = RunCli({"decode", entry.m4aPath, "--source", "host", "--plugin", PluginPath(),
                              "--raw", "-o", out});
    ASSERT_EQ(byOption.status, 0) << byOption.err;
    EXPECT_TRUE(SameSamples(ReadFileBytes(out), ExpectedBytes(entry, false), 2));
    CliRun byEnvironment =
        RunCli({"decode", entry.m4aPath, "--source", "host", "--raw", "-f", "-o", out}, "",
               {std::string("ZELKALAC_PLUGIN=") + PluginPath()});
    ASSERT_EQ(byEnvironment.status, 0) << byEnvironment.err;
    EXPECT_TRUE(SameSamples(ReadFileBytes(out), ExpectedBytes(entry, false), 2));
}

// "-" reads the file from standard input (into memory) and writes to standard output.
TEST(CliStdio, ReadsStandardInputAndWritesStandardOutput) {
    FixtureEntry entry = FindFixture("music_2ch_16");
    CliScratch scratch;
    CliRun toFile = RunCli({"decode", entry.m4aPath, "-o", scratch.Path("out.wav")});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const std::vector<uint8_t> fileWav = ReadFileBytes(scratch.Path("out.wav"));

    CliRun toStdout = RunCli({"decode", entry.m4aPath, "-o", "-"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_TRUE(AsBytes(toStdout.out) == fileWav) << "the WAV on standard output differs";

    CliRun piped = RunCli({"decode", "-"}, entry.m4aPath);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(AsBytes(piped.out) == fileWav) << "decoding standard input differs";
}

// Without -o the WAV goes beside the input, with the extension .wav (.raw with --raw).
TEST(CliOutputName, DefaultsToTheInputWithAnotherExtension) {
    FixtureEntry entry = FindFixture("short_2ch_16");
    CliScratch scratch;
    const std::string input = scratch.Path("song.m4a");
    WriteBytes(input, ReadFileBytes(entry.m4aPath));
    CliRun wav = RunCli({"decode", input});
    ASSERT_EQ(wav.status, 0) << wav.err;
    WavFile parsed = ParseWav(ReadFileBytes(scratch.Path("song.wav")));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(SameSamples(parsed.data, ExpectedBytes(entry, false), 2));
    CliRun raw = RunCli({"decode", input, "--raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(
        SameSamples(ReadFileBytes(scratch.Path("song.raw")), ExpectedBytes(entry, false), 2));
}

// Decoding over an existing output with --force replaces it entirely.
TEST(CliOutputName, ForceReplacesAnExistingOutput) {
    FixtureEntry entry = FindFixture("short_2ch_16");
    CliScratch scratch;
    const std::string out = scratch.Path("out.wav");
    WriteBytes(out, std::vector<uint8_t>(1 << 20, 0x55)); // longer than the result
    CliRun run = RunCli({"decode", entry.m4aPath, "--force", "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    WavFile wav = ParseWav(ReadFileBytes(out));
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
}

// --seek starts the output at the packet that holds the time asked for:
// ffmpeg's packets hold 4096 frames, so the output starts at the last multiple
// of 4096 frames at or before seconds x rate.
TEST(CliSeek, StartsAtThePacketThatHoldsTheTime) {
    FixtureEntry entry = FindFixture("long_2ch_16");
    const struct {
        const char *seconds;
        bool floatOutput;
        uint64_t firstFrame;
    } cases[] = {
        {"0", false, 0},          // the start
        {"1", false, 40960},      // frame 44100 lies in packet 10
        {"1.5", true, 65536},     // frame 66150, packet 16, in float
        {"0.0928", false, 0},     // frame 4092: still packet 0
        {"0.09289", false, 4096}, // frame 4096.4: the first frame of packet 1
        {"2.0", false, 86016},    // frame 88200 lies in the short last packet (21)
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("--seek ") + c.seconds + (c.floatOutput ? " --float" : ""));
        CliScratch scratch;
        std::vector<std::string> args = {"decode",  entry.m4aPath, "--seek",
                                         c.seconds, "-o",          scratch.Path("out.wav")};
        if (c.floatOutput) args.push_back("--float");
        CliRun run = RunCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        WavFile wav = ParseWav(ReadFileBytes(scratch.Path("out.wav")));
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, c.floatOutput, c.firstFrame),
                                c.floatOutput ? 4 : 2));
    }
}

// --source url, the default for http:// inputs, against a loopback server.
TEST(CliUrl, DecodesADownloadWithTheMovieBoxFirst) {
    FixtureEntry entry = FindFixture("faststart_2ch_16");
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    CliScratch scratch;
    const std::string url = server.Url("faststart_2ch_16.m4a", "chunk=4096");
    for (const char *source : {"url", "host"}) {
        SCOPED_TRACE(source);
        CliRun run =
            RunCli({"decode", url, "--source", source, "-f", "-o", scratch.Path("out.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        WavFile wav = ParseWav(ReadFileBytes(scratch.Path("out.wav")));
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
    }
}

TEST(CliUrl, DefaultOutputIsTheLastPathSegmentInTheCurrentDirectory) {
    FixtureEntry entry = FindFixture("short_2ch_16_faststart");
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    CliScratch scratch;
    const std::string wavPath = "short_2ch_16_faststart.wav";
    CliRun run =
        RunCli({"decode", server.Url("short_2ch_16_faststart.m4a")}, "", {}, scratch.dir());
    ASSERT_EQ(run.status, 0) << run.err;
    WavFile wav = ParseWav(ReadFileBytes(scratch.Path(wavPath)));
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
}

} // namespace
