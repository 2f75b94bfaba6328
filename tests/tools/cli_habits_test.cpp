// What a user of this field expects of the tool besides decoding: info on
// several inputs (text blocks, JSON Lines), -q and -v, the summary of several
// inputs, the output's modification time.
#include "tools/cli_runner.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Three inputs, the second failing: two blocks headed by their names and one
// error; in JSON three lines, the failing one with its error; status 1.
TEST(CliHabits, InfoOnSeveralInputs) {
    CliScratch scratch;
    const std::string a = FindFixture("music_2ch_16").m4aPath;
    const std::string c = FindFixture("music_6ch_24").m4aPath;
    const std::string bad = scratch.Path("notes.m4a");
    WriteBytes(bad, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    const std::string refused = "not an MPEG-4 file (error 41)";

    CliRun text = RunCli({"info", a, bad, c});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "zelkalac: " + bad + ": " + refused + "\n");
    std::vector<std::string> blocks;
    std::string block;
    for (const std::string &line : Lines(text.out)) {
        if (line.empty()) {
            blocks.push_back(block);
            block.clear();
        } else {
            block += line + "\n";
        }
    }
    blocks.push_back(block);
    ASSERT_EQ(blocks.size(), 2u) << text.out;
    EXPECT_EQ(blocks[0].rfind("file: " + a + "\nsize: ", 0), 0u) << blocks[0];
    EXPECT_NE(blocks[0].find("\nchannels: 2\n"), std::string::npos) << blocks[0];
    EXPECT_EQ(blocks[1].rfind("file: " + c + "\nsize: ", 0), 0u) << blocks[1];
    EXPECT_NE(blocks[1].find("\nchannels: 6\n"), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[1].find("\ndecoded bytes: " + std::to_string(13230 * 6 * 3) + "\n"),
              std::string::npos)
        << blocks[1];

    CliRun json = RunCli({"info", "--json", a, bad, c});
    EXPECT_EQ(json.status, 1);
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_EQ(lines[0].rfind("{\"file\": \"" + a + "\", \"size\": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", \"brand\": \"M4A \", \"codec\": \"alac\""), std::string::npos);
    EXPECT_EQ(lines[1], "{\"file\": \"" + bad + "\", \"error\": \"" + refused + "\"}");
    EXPECT_EQ(lines[2].rfind("{\"file\": \"" + c + "\", \"size\": ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("\"decoded_bytes\": " + std::to_string(13230 * 6 * 3) + ","),
              std::string::npos);
}

// -q: errors only (no warning, no summary); -v: a line per input with its
// facts; several inputs: the summary on standard output.
TEST(CliHabits, QuietVerboseAndTheSummary) {
    CliScratch scratch;
    const std::string a = FindFixture("music_2ch_16").m4aPath;
    const std::string c = FindFixture("music_6ch_24").m4aPath;
    const std::string bad = scratch.Path("notes.m4a");
    WriteBytes(bad, {'n', 'o', 't', '\n'});
    CliRun several = RunCli({"decode", a, c, bad, "--out-dir", scratch.dir()});
    EXPECT_EQ(several.status, 1);
    const std::vector<std::string> out = Lines(several.out);
    ASSERT_EQ(out.size(), 1u) << several.out;
    EXPECT_EQ(out[0].rfind("3 files, 1 failed, 0.600 s of audio, in ", 0), 0u) << out[0];

    // A warning (a 24-bit source written as s16 keeps no MD5) is dropped by -q.
    const std::vector<std::string> lossy = {"decode",   FindFixture("music_2ch_24").m4aPath,
                                            "--format", "s16",
                                            "--md5",    "-f",
                                            "-o",       scratch.Path("l.wav")};
    CliRun loud = RunCli(lossy);
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.err.find("warning: "), std::string::npos) << loud.err;
    std::vector<std::string> quietArgs = lossy;
    quietArgs.push_back("-q");
    CliRun quiet = RunCli(quietArgs);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    CliRun quietSeveral = RunCli({"decode", "-q", "-f", a, c, bad, "--out-dir", scratch.dir()});
    EXPECT_EQ(quietSeveral.status, 1);
    EXPECT_EQ(quietSeveral.out, "");
    EXPECT_EQ(quietSeveral.err, "zelkalac: " + bad + ": not an MPEG-4 file (error 41)\n");

    CliRun verbose = RunCli({"decode", "-v", c, "-f", "-o", scratch.Path("v.wav")});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err, "zelkalac: " + c + ": 44100 Hz, 5.1, 24-bit, 0.300 s -> " +
                               scratch.Path("v.wav") + " (s24)\n");
}

// The output gets the input's modification time, unless --no-preserve-modtime.
TEST(CliHabits, OutputKeepsTheInputsModificationTime) {
    CliScratch scratch;
    const std::string input = scratch.Path("old.m4a");
    WriteBytes(input, ReadFileBytes(FindFixture("music_2ch_16").m4aPath));
    struct utimbuf old = {1000000000, 1234567890};
    ASSERT_EQ(utime(input.c_str(), &old), 0);
    auto modified = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    };
    CliRun kept = RunCli({"decode", input, "-o", scratch.Path("kept.wav")});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(modified(scratch.Path("kept.wav")), 1234567890);
    CliRun fresh =
        RunCli({"decode", input, "--no-preserve-modtime", "-o", scratch.Path("new.wav")});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_GT(modified(scratch.Path("new.wav")), 1234567890 + 86400);
}

} // namespace
