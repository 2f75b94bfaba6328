// What zelkalac does when things go wrong: the exit status, the one line on
// standard error with the host's error code, and no output that looks complete.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/alac_muxer.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A plain text file.
std::string TextFile(const CliScratch &scratch) {
    const std::string path = scratch.Path("notes.txt");
    const std::string text = "this is not an MPEG-4 file\n";
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// A movie-box-first file cut in its media data: the stream is made, then ends early.
std::string CutFile(const CliScratch &scratch) {
    std::vector<uint8_t> bytes = ReadFileBytes(FindFixture("faststart_2ch_16").m4aPath);
    bytes.resize(bytes.size() * 6 / 10);
    const std::string path = scratch.Path("cut.m4a");
    WriteBytes(path, bytes);
    return path;
}

// A copy of an ffmpeg file whose audio track is marked as AAC: the sample
// description's format "alac" becomes "mp4a".
std::vector<uint8_t> AacMarkedFile() {
    std::vector<uint8_t> bytes = ReadFileBytes(FindFixture("music_2ch_16").m4aPath);
    const uint8_t kStsd[4] = {'s', 't', 's', 'd'};
    auto stsd = std::search(bytes.begin(), bytes.end(), kStsd, kStsd + 4);
    EXPECT_TRUE(stsd != bytes.end());
    if (stsd == bytes.end()) return bytes;
    // After the type: version and flags, the entry count, the entry's size, its format.
    const size_t format = static_cast<size_t>(stsd - bytes.begin()) + 4 + 4 + 4 + 4;
    EXPECT_EQ(std::string(bytes.begin() + format, bytes.begin() + format + 4), "alac");
    memcpy(&bytes[format], "mp4a", 4);
    return bytes;
}

// The plug-in refuses every file that is not ALAC in MPEG-4 with error 41; the
// line says which kind of file it was, for every way of making the stream,
// decode and info alike. They all said "not an MPEG-4 file with Apple
// Lossless audio".
TEST(CliErrors, RefusedInputsSayWhatTheyAre) {
    CliScratch scratch;
    const std::string text = TextFile(scratch);
    const std::string empty = scratch.Path("empty.m4a");
    WriteBytes(empty, {});
    const std::string aac = scratch.Path("aac.m4a");
    WriteBytes(aac, AacMarkedFile());
    // Media data first, cut inside it: the movie box never came.
    std::vector<uint8_t> cutBytes = ReadFileBytes(FindFixture("split_2ch_16").m4aPath);
    cutBytes.resize(30000);
    const std::string cut = scratch.Path("cut.m4a");
    WriteBytes(cut, cutBytes);
    const struct {
        std::string input;
        std::string words;
    } cases[] = {
        {text, "not an MPEG-4 file"},
        {empty, "the file is empty"},
        {aac, "the audio is AAC (mp4a), not Apple Lossless"},
        {cut, "no movie box: the file may be cut short"},
    };
    for (const auto &c : cases) {
        for (const char *command : {"decode", "info"}) {
            for (const char *source : {"path", "memory", "procs", "host"}) {
                SCOPED_TRACE(c.input + ", " + command + " --source " + source);
                std::vector<std::string> args = {command, c.input, "--source", source};
                if (std::string(command) == "decode") {
                    args.push_back("-o");
                    args.push_back(scratch.Path("out.wav"));
                }
                CliRun run = RunCli(args);
                EXPECT_EQ(run.status, 1);
                // A memory block of no bytes is refused as an invalid argument.
                const char *code =
                    c.input == empty && std::string(source) == "memory" ? "20" : "41";
                EXPECT_EQ(run.err,
                          "zelkalac: " + c.input + ": " + c.words + " (error " + code + ")\n");
                EXPECT_EQ(run.out, "");
            }
        }
    }
    EXPECT_FALSE(PathExists(scratch.Path("out.wav")));
}

TEST(CliErrors, MissingInput) {
    CliScratch scratch;
    const std::string missing = scratch.Path("missing.m4a");
    CliRun byHost = RunCli({"info", missing});
    EXPECT_EQ(byHost.status, 1);
    EXPECT_EQ(byHost.err, "zelkalac: " + missing +
                              ": cannot open the file: No such file or directory (error 2)\n");
    for (const char *source : {"memory", "procs"}) {
        SCOPED_TRACE(source);
        CliRun run = RunCli({"decode", missing, "--source", source});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zelkalac: " + missing + ": cannot open: No such file or directory\n");
    }
    EXPECT_TRUE(scratch.List().empty());
}

// A failed decode leaves an existing output as it was, and no temporary file.
TEST(CliErrors, FailedDecodeLeavesTheOldOutputAlone) {
    CliScratch scratch;
    const std::string out = scratch.Path("out.wav");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(out, old);
    CliRun run = RunCli({"decode", TextFile(scratch), "-o", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(out), old);
    EXPECT_EQ(scratch.List().size(), 2u) << "a temporary file was left behind";
}

// A stream that ends before its length is a failure, and its WAV is removed;
// --keep-partial keeps a WAV whose sizes are those of what arrived.
TEST(CliErrors, StreamEndingEarlyLeavesNoWavUnlessAsked) {
    CliScratch scratch;
    const std::string input = CutFile(scratch);
    const std::string out = scratch.Path("out.wav");
    CliRun run = RunCli({"decode", input, "-o", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("zelkalac: " + input + ": the stream ended after "), std::string::npos)
        << run.err;
    EXPECT_FALSE(PathExists(out));
    EXPECT_EQ(scratch.List().size(), 1u) << "a temporary file was left behind";

    CliRun kept = RunCli({"decode", input, "-o", out, "--keep-partial"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("warning: the stream ended after "), std::string::npos) << kept.err;
    WavFile wav = ParseWav(ReadFileBytes(out));
    ASSERT_TRUE(wav.ok) << wav.error;
    FixtureEntry entry = FindFixture("faststart_2ch_16");
    std::vector<uint8_t> expected = ExpectedBytes(entry, false);
    ASSERT_GT(wav.data.size(), 0u);
    ASSERT_LT(wav.data.size(), expected.size());
    expected.resize(wav.data.size());
    EXPECT_TRUE(SameSamples(wav.data, expected, 2));
}

TEST(CliErrors, SeekPastTheEndIsError7) {
    FixtureEntry entry = FindFixture("long_2ch_16"); // 2.003 s
    CliScratch scratch;
    const std::string out = scratch.Path("out.wav");
    CliRun run = RunCli({"decode", entry.m4aPath, "--seek", "3", "-o", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelkalac: " + entry.m4aPath +
                           ": cannot seek to 3 s (the stream lasts 2.003 s): position not "
                           "available (error 7)\n");
    EXPECT_TRUE(scratch.List().empty());
}

TEST(CliErrors, UnwritableOutput) {
    FixtureEntry entry = FindFixture("short_2ch_16");
    CliScratch scratch;
    const std::string out = scratch.Path("no/such/dir/out.wav");
    CliRun run = RunCli({"decode", entry.m4aPath, "-o", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelkalac: " + out + ": cannot write: No such file or directory\n");
    // A device is written in place, never replaced by a renamed file.
    CliRun full = RunCli({"decode", entry.m4aPath, "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zelkalac: /dev/full: cannot write: No space left on device\n");
    CliRun null = RunCli({"decode", entry.m4aPath, "-o", "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(CliErrors, OutputThatIsTheInputIsRefused) {
    CliScratch scratch;
    const std::string input = scratch.Path("song.m4a");
    const std::vector<uint8_t> bytes = ReadFileBytes(FindFixture("short_2ch_16").m4aPath);
    WriteBytes(input, bytes);
    CliRun run = RunCli({"decode", input, "-o", input});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zelkalac: " + input + ": the output would overwrite the input\n");
    EXPECT_EQ(ReadFileBytes(input), bytes);
}

TEST(CliErrors, PluginThatCannotBeLoaded) {
    FixtureEntry entry = FindFixture("short_2ch_16");
    CliScratch scratch;
    const std::string plugin = scratch.Path("libnothing.so");
    CliRun run = RunCli({"info", entry.m4aPath, "--source", "host", "--plugin", plugin});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("zelkalac: " + plugin + ": cannot load the plug-in: ", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("(error "), std::string::npos) << run.err;
}

// A download whose media data comes before its movie box cannot be played: 6000.
TEST(CliErrors, DownloadWithMediaDataFirstIsError6000) {
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    const std::string url = server.Url("music_2ch_16.m4a");
    CliScratch scratch;
    CliRun run = RunCli({"decode", url, "-o", scratch.Path("out.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelkalac: " + url +
                           ": media data before the movie box, which a download cannot play "
                           "(error 6000)\n");
    EXPECT_TRUE(scratch.List().empty());
}

// A download that stops in the middle of the media data ends the stream early:
// a failure, and no WAV.
TEST(CliErrors, DownloadCutShortLeavesNoWav) {
    FixtureEntry entry = FindFixture("faststart_2ch_16");
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    const size_t cut = ReadFileBytes(entry.m4aPath).size() * 6 / 10;
    const std::string url = server.Url("faststart_2ch_16.m4a", "cut=" + std::to_string(cut));
    CliScratch scratch;
    CliRun run = RunCli({"decode", url, "-o", scratch.Path("out.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("zelkalac: " + url + ": the stream ended after ", 0), 0u) << run.err;
    EXPECT_TRUE(scratch.List().empty());
}

// Interrupted while it writes, decode removes its temporary file.
TEST(CliErrors, InterruptedDecodeLeavesNothing) {
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    CliScratch scratch;
    const std::string url = server.Url("faststart_2ch_16.m4a", "chunk=2048&delay=100");
    CliRun run = RunCliInterrupted(
        {"decode", url, "-o", scratch.Path("out.wav")}, [&] { return !scratch.List().empty(); },
        SIGTERM);
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_TRUE(scratch.List().empty()) << "left behind: " << scratch.List()[0];
}

// Usage errors: status 2 and one line, before anything is opened or written.
TEST(CliErrors, UsageErrors) {
    FixtureEntry entry = FindFixture("short_2ch_16");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command given (see zelkalac --help)"},
        {{"play", entry.m4aPath}, "unknown command 'play' (see zelkalac --help)"},
        {{"decode"}, "no input given (zelkalac decode INPUT ...)"},
        {{"info", entry.m4aPath, "--frobnicate"},
         "unknown option '--frobnicate' (see zelkalac --help)"},
        {{"decode", entry.m4aPath, "--seek", "soon"},
         "--seek needs a time ([[hh:]mm:]ss[.fff]), not 'soon'"},
        {{"decode", entry.m4aPath, "--seek", "-1"},
         "--seek needs a time ([[hh:]mm:]ss[.fff]), not '-1'"},
        {{"decode", entry.m4aPath, "--seek", "66150s"},
         "--seek needs a time ([[hh:]mm:]ss[.fff]), not '66150s'"},
        {{"decode", entry.m4aPath, "--seek"}, "option --seek needs a value"},
        {{"decode", entry.m4aPath, "--source", "tape"},
         "unknown source 'tape' (path, memory, procs, url or host)"},
        {{"decode", entry.m4aPath, "--json"}, "option --json belongs to info, not decode"},
        {{"info", entry.m4aPath, "--raw"}, "option --raw belongs to decode, not info"},
        {{"test", entry.m4aPath, "-o", "out.wav"}, "option -o belongs to decode, not test"},
        {{"info", entry.m4aPath, "--md5"}, "option --md5 belongs to decode and test, not info"},
        {{"info", entry.m4aPath, entry.m4aPath, "--export-cover", "c.png"},
         "option --export-cover names the cover of one input"},
        {{"decode", "-", "--out-dir", "/tmp"},
         "--out-dir names files after their inputs; standard input has no name (use -o FILE)"},
        {{"info", entry.m4aPath, "-", "--source", "memory"},
         "standard input (-) can only be described alone"},
        {{"info", "http://127.0.0.1:9/a.m4a", "--source", "memory"},
         "--source memory needs a local file, not a URL"},
        {{"decode", entry.m4aPath, "a.m4a", "-o", "out.wav"},
         "option -o names the output of one input; with several inputs use --out-dir"},
        {{"decode", entry.m4aPath, "-o", "out.wav", "--out-dir", "/tmp"},
         "options -o and --out-dir exclude each other"},
        {{"decode", entry.m4aPath, "-", "--source", "memory"},
         "standard input (-) can only be decoded alone"},
        {{"decode", entry.m4aPath, "-j", "0"},
         "-j needs a number of workers from 1 to 1024, not '0'"},
        {{"decode", entry.m4aPath, "-j2x"},
         "-j needs a number of workers from 1 to 1024, not '2x'"},
        {{"decode", entry.m4aPath, "--jobs"}, "option -j needs a value"},
        {{"decode", entry.m4aPath, entry.m4aPath},
         std::string(entry.m4aPath).replace(entry.m4aPath.size() - 4, 4, ".wav") +
             ": would be the output of both '" + entry.m4aPath + "' and '" + entry.m4aPath + "'"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &arg : c.args)
            joined += " " + arg;
        SCOPED_TRACE("zelkalac" + joined);
        CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "zelkalac: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Help is not an error: standard output, status 0, wherever it is asked for.
TEST(CliUsage, HelpGoesToStandardOutput) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"help"}, {"decode", "--help"}, {"info", "x.m4a", "-h"}, {"test", "-h"}}) {
        CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("Usage: zelkalac decode [decode options] INPUT...\n"
                                "  or:  zelkalac test [test options] INPUT...\n"
                                "  or:  zelkalac info [info options] INPUT...\n",
                                0),
                  0u)
            << run.out;
    }
}

// The progress bar: never on a pipe unless asked, and a short decode on a
// terminal shows nothing; asked for, it ends at 100% on its own line.
TEST(CliProgress, OnlyWhereItHelps) {
    FixtureEntry entry = FindFixture("long_2ch_16");
    CliScratch scratch;
    const std::string out = scratch.Path("out.wav");
    CliRun quiet = RunCli({"decode", entry.m4aPath, "-o", out});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    CliRun asked = RunCli({"decode", entry.m4aPath, "-f", "-o", out, "--progress"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    ASSERT_FALSE(asked.err.empty());
    EXPECT_EQ(asked.err.back(), '\n');
    size_t last = asked.err.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(asked.err.find("100%", last), std::string::npos) << asked.err;

    // One packet: done long before a bar is worth drawing, however slow the machine.
    CliRun terminal =
        RunCliOnTerminal({"decode", FindFixture("short_2ch_16").m4aPath, "-o", out + ".short"});
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_EQ(terminal.err, "") << "a decode of one packet drew a bar";
    // Drawn on a terminal, the bar is redrawn in place and wiped at the end.
    CliRun drawn = RunCliOnTerminal({"decode", entry.m4aPath, "-f", "-o", out, "--progress"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_NE(drawn.err.find("%"), std::string::npos) << drawn.err;
    const std::string wipe = "\r\033[K";
    ASSERT_GE(drawn.err.size(), wipe.size());
    EXPECT_EQ(drawn.err.substr(drawn.err.size() - wipe.size()), wipe);
    EXPECT_EQ(drawn.err.find('\n'), std::string::npos) << "the bar scrolled the terminal";

    WavFile wav = ParseWav(ReadFileBytes(out));
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
}

// The system's reason beside the host's code when the input cannot be
// opened, and the folder named by --out-dir as it is wrong.
TEST(CliErrors, ReasonsFromTheSystem) {
    CliScratch scratch;
    const std::string folder = scratch.Path("folder.m4a");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const std::string locked = scratch.Path("locked.m4a");
    WriteBytes(locked, ReadFileBytes(FindFixture("short_2ch_16").m4aPath));
    chmod(locked.c_str(), 0);
    const std::string missing = scratch.Path("missing.m4a");
    const std::string file = TextFile(scratch);
    const std::string input = FindFixture("short_2ch_16").m4aPath;
    const struct {
        std::vector<std::string> args;
        std::string line;
        bool needsUnprivileged; // root reads any file
    } cases[] = {
        {{"info", folder}, folder + ": cannot open the file: Is a directory (error 2)", false},
        {{"decode", folder, "-o", scratch.Path("a.wav")},
         folder + ": cannot open the file: Is a directory (error 2)",
         false},
        {{"info", locked, "--source", "host"},
         locked + ": cannot open the file: Permission denied (error 2)",
         true},
        {{"info", missing},
         missing + ": cannot open the file: No such file or directory (error 2)",
         false},
        {{"decode", input, "--out-dir", scratch.Path("none")},
         scratch.Path("none") + ": cannot write: no such directory",
         false},
        {{"decode", input, "--out-dir", file}, file + ": cannot write: not a directory", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.needsUnprivileged && geteuid() == 0) continue;
        CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zelkalac: " + c.line + "\n");
    }
}

// A stream that ends early says why it may have and where the output stops:
// the byte, which is the size of the WAV that --keep-partial keeps.
TEST(CliErrors, EarlyEndSaysWhereTheOutputStops) {
    CliScratch scratch;
    const std::string input = CutFile(scratch);
    const std::string out = scratch.Path("out.wav");
    CliRun kept = RunCli({"decode", input, "-o", out, "--keep-partial"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    const uint64_t size = ReadFileBytes(out).size();
    CliRun failed = RunCli({"decode", input, "-o", scratch.Path("strict.wav")});
    EXPECT_EQ(failed.status, 1);
    const std::string where = ": packets did not decode or the file ends early; the output stops "
                              "at byte " +
                              std::to_string(size) + " (";
    EXPECT_NE(failed.err.find(where), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(" of the stream, which announces 0.300 s)\n"), std::string::npos)
        << failed.err;
    EXPECT_NE(kept.err.find(where), std::string::npos) << kept.err;
}

// --help and --version that cannot be written end with status 1.
TEST(CliErrors, HelpAndVersionThatCannotBeWritten) {
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const std::string command = "'" + CliProgram() + "' " + option + " >/dev/full 2>/dev/null";
        const int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(RunCli({option}).status, 0);
    }
}

} // namespace

namespace {

// A fragmented file (the movie box holds the first fragment's packets, the
// rest follow in moof/mdat pairs) decodes whole, from every source and on any
// number of threads; it used to end after the first fragment with status 0,
// or fail with "movie fragments are not supported".
TEST(CliFragments, FragmentedFileDecodedOnlyItsFirstFragment) {
    const FixtureEntry entry =
        FindFixture("frag_keyframe_2ch_16", GeneratedFixtureDir() + "/fragmented");
    ASSERT_EQ(entry.frames, 352800u);
    CliScratch scratch;
    const std::vector<uint8_t> expected = ExpectedBytes(entry, false);
    for (const char *source : {"path", "memory", "procs", "host", "stdin"}) {
        SCOPED_TRACE(source);
        const bool piped = std::string(source) == "stdin";
        std::vector<std::string> args = {
            "decode", piped ? "-" : entry.m4aPath, "--raw", "--format", "s16", "-f",
            "-o",     scratch.Path("f.raw")};
        if (!piped) args.insert(args.end(), {"--source", source});
        const CliRun run = RunCli(args, piped ? entry.m4aPath : "");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(SameSamples(ReadFileBytes(scratch.Path("f.raw")), expected, 2));
    }
    const CliRun info = RunCli({"info", entry.m4aPath});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("frames: 352800\nseconds: 8.000\n"), std::string::npos) << info.out;
    const std::string one = scratch.Path("j1.wav"), many = scratch.Path("j6.wav");
    ASSERT_EQ(RunCli({"decode", entry.m4aPath, "-j", "1", "-o", one}).status, 0);
    ASSERT_EQ(RunCli({"decode", entry.m4aPath, "-j", "6", "-o", many}).status, 0);
    EXPECT_TRUE(ReadFileBytes(one) == ReadFileBytes(many)) << "-j 6 differs from -j 1";
}

} // namespace
