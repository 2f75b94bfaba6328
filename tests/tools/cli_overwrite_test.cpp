// zelkalac decode never replaces an existing output without -f (--force,
// -y); with it, the file replaces the old one atomically, through a symbolic
// link the file it points to.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::vector<uint8_t> kOld = {'o', 'l', 'd', '\n'};

bool IsLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An existing output: refused with one line naming it and left as it was,
// read-only or not; each spelling of the option replaces it.
TEST(CliOverwrite, ExistingOutputNeedsForce) {
    const FixtureEntry entry = FindFixture("short_2ch_16");
    const struct {
        const char *option; // nullptr: none
        bool readOnly;
        bool replaced;
    } cases[] = {{nullptr, false, false},
                 {nullptr, true, false},
                 {"-f", false, true},
                 {"--force", true, true},
                 {"-y", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "no option") +
                     (c.readOnly ? ", read-only" : ""));
        CliScratch scratch;
        const std::string out = scratch.Path("out.wav");
        WriteBytes(out, kOld);
        if (c.readOnly) chmod(out.c_str(), 0444);
        std::vector<std::string> args = {"decode", entry.m4aPath, "-o", out};
        if (c.option) args.push_back(c.option);
        CliRun run = RunCli(args);
        if (c.replaced) {
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            WavFile wav = ParseWav(ReadFileBytes(out));
            ASSERT_TRUE(wav.ok) << wav.error;
            EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                      "zelkalac: " + out + ": already exists; use -f (--force) to replace it\n");
            EXPECT_EQ(ReadFileBytes(out), kOld);
        }
        EXPECT_EQ(scratch.List(), std::vector<std::string>{"out.wav"}) << "a temporary file";
    }
}

// Through a symbolic link (into another folder, and one to a file not there
// yet): refused without --force; with it the file the link names is written
// and the link stays a link.
TEST(CliOverwrite, SymbolicLinkKeepsTheLinkAndReplacesItsTarget) {
    const FixtureEntry entry = FindFixture("short_2ch_16");
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "link to a file" : "link to nothing");
        CliScratch scratch;
        ASSERT_EQ(mkdir(scratch.Path("real").c_str(), 0777), 0);
        const std::string target = scratch.Path("real/song.wav");
        if (targetExists) WriteBytes(target, kOld);
        const std::string link = scratch.Path("link.wav");
        ASSERT_EQ(symlink("real/song.wav", link.c_str()), 0);

        CliRun refused = RunCli({"decode", entry.m4aPath, "-o", link});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "zelkalac: " + link + ": already exists; use -f (--force) to replace it\n");
        EXPECT_EQ(PathExists(target), targetExists);

        CliRun forced = RunCli({"decode", entry.m4aPath, "-o", link, "--force"});
        ASSERT_EQ(forced.status, 0) << forced.err;
        EXPECT_TRUE(IsLink(link));
        WavFile wav = ParseWav(ReadFileBytes(target));
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));
    }
}

// A symbolic link that leads nowhere: to itself, round two links, or through
// more links than the system follows. With --force it is refused and stays a
// link; it was replaced by a regular file, with status 0.
TEST(CliOverwrite, LinkThatCannotBeResolvedIsRefused) {
    const FixtureEntry entry = FindFixture("short_2ch_16");
    const struct {
        const char *name;
        int links; // in a chain: link0 -> link1 -> ...; the last points back to link0
    } cases[] = {{"to itself", 1}, {"two in a loop", 2}, {"41 in a loop", 41}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CliScratch scratch;
        for (int i = 0; i < c.links; ++i) {
            const std::string to = "link" + std::to_string((i + 1) % c.links) + ".wav";
            ASSERT_EQ(
                symlink(to.c_str(), scratch.Path("link" + std::to_string(i) + ".wav").c_str()), 0);
        }
        const std::string link = scratch.Path("link0.wav");
        CliRun refused = RunCli({"decode", entry.m4aPath, "-o", link});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "zelkalac: " + link + ": already exists; use -f (--force) to replace it\n");
        CliRun forced = RunCli({"decode", entry.m4aPath, "-o", link, "-f"});
        EXPECT_EQ(forced.status, 1);
        EXPECT_EQ(forced.err, "zelkalac: " + link +
                                  ": cannot write through the symbolic link: Too many levels of "
                                  "symbolic links\n");
        for (int i = 0; i < c.links; ++i)
            EXPECT_TRUE(IsLink(scratch.Path("link" + std::to_string(i) + ".wav"))) << i;
        EXPECT_EQ(scratch.List().size(), size_t(c.links)) << "a file was left";
    }
}

// The file that --force replaces keeps its mode: a private file stays
// private, through a link too; a new file gets the mode the umask gives. A
// replaced file became 0666 less the umask.
TEST(CliOverwrite, ReplacedFileKeepsItsMode) {
    const FixtureEntry entry = FindFixture("short_2ch_16");
    const mode_t mask = umask(0);
    umask(mask);
    auto modeOf = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
        for (bool throughLink : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (throughLink ? " through a link" : ""));
            CliScratch scratch;
            const std::string file = scratch.Path("out.wav");
            WriteBytes(file, kOld);
            ASSERT_EQ(chmod(file.c_str(), mode), 0);
            const std::string out = throughLink ? scratch.Path("link.wav") : file;
            if (throughLink) {
                ASSERT_EQ(symlink("out.wav", out.c_str()), 0);
            }
            CliRun run = RunCli({"decode", entry.m4aPath, "-o", out, "-f"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(ReadFileBytes(file), kOld);
            EXPECT_EQ(modeOf(file), mode);
        }
    }
    CliScratch scratch;
    const std::string fresh = scratch.Path("new.wav");
    CliRun run = RunCli({"decode", entry.m4aPath, "-o", fresh});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(modeOf(fresh), 0666 & ~mask);
}

// Several inputs: the one whose output exists is one failure, the others are
// decoded, and the status is 1; a device such as /dev/null is written without -f.
TEST(CliOverwrite, SeveralInputsWithOneRefused) {
    CliScratch scratch;
    const FixtureEntry a = FindFixture("music_1ch_16"), b = FindFixture("music_2ch_16"),
                       c = FindFixture("short_2ch_16");
    std::vector<std::string> args = {"decode"};
    for (const FixtureEntry *entry : {&a, &b, &c}) {
        const std::string input = scratch.Path(entry->name + ".m4a");
        WriteBytes(input, ReadFileBytes(entry->m4aPath));
        args.push_back(input);
    }
    const std::string kept = scratch.Path("music_2ch_16.wav");
    WriteBytes(kept, kOld);
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> run = args;
        run.insert(run.end(), {"-j", jobs});
        CliRun result = RunCli(run);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "zelkalac: " + kept + ": already exists; use -f (--force) to replace it\n");
        EXPECT_EQ(ReadFileBytes(kept), kOld);
        for (const FixtureEntry *entry : {&a, &c}) {
            const std::string out = scratch.Path(entry->name + ".wav");
            WavFile wav = ParseWav(ReadFileBytes(out));
            ASSERT_TRUE(wav.ok) << wav.error;
            EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(*entry, false), 2));
            unlink(out.c_str());
        }
    }
    CliRun device = RunCli({"decode", a.m4aPath, "-o", "/dev/null"});
    EXPECT_EQ(device.status, 0) << device.err;
}

} // namespace
