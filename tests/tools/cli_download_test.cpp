// Downloads through the tool, over the loopback server: a large movie-first
// file decodes exactly in memory that does not grow with its size, the
// messages name what happened to a download, and the download's temporary file
// is never left behind.
#include "support/alac_muxer.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "tools/cli_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // shadow memory makes resident sizes meaningless
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory allowed to a decode over HTTP, whatever the file's size.
constexpr long kDownloadRssBoundKb = 20 * 1024;

// Runs zelkalac with args and extra environment entries, its output to
// /dev/null, and returns its exit status and, in *peakKb, its peak resident
// memory: the largest VmHWM seen while it runs (read every 2 ms). The kernel's
// own count (wait4's ru_maxrss) cannot be used: a program started from this
// process carries the test's own peak across its exec.
int RunMeasured(const std::vector<std::string> &args, const std::vector<std::string> &env,
                long *peakKb) {
    std::vector<std::string> argStore = {CliProgram()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e)
        envStore.push_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    *peakKb = 0;
    int wstatus = 0;
    for (;;) {
        FILE *f = fopen(status.c_str(), "r");
        char line[256];
        while (f && fgets(line, sizeof line, f)) {
            long kb = 0;
            if (sscanf(line, "VmHWM: %ld kB", &kb) == 1 && kb > *peakKb) *peakKb = kb;
        }
        if (f) fclose(f);
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        usleep(2000);
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

bool SameFileBytes(const std::string &a, const std::string &b) {
    return ReadFileBytes(a) == ReadFileBytes(b);
}

// A movie-first file of about `bytes`: the packets of a fixture repeated to
// about 3 MB (well past the download's memory window), after a "free" box
// written sparse that makes up the size.
std::string WriteLargeMovieFirstFile(const CliScratch &dir, const std::string &name,
                                     uint64_t bytes) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const AlacPackets once = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    AlacPackets track = once;
    while (track.packets.size() < once.packets.size() * 24) {
        track.packets.insert(track.packets.end(), once.packets.begin(), once.packets.end());
        track.durations.insert(track.durations.end(), once.durations.begin(), once.durations.end());
    }
    MuxOptions options;
    options.freeBeforeMdat = bytes;
    const std::string path = dir.Path(name);
    EXPECT_TRUE(MuxAlac(track, options).WriteSparse(path));
    return path;
}

// The folder's entries, hidden ones included.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    EXPECT_NE(d, nullptr) << dir;
    while (d != nullptr) {
        const dirent *e = readdir(d);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    return names;
}

TEST(CliDownload, LargeMovieFirstFileDecodesExactlyInMemoryThatDoesNotGrowWithIt) {
    CliScratch scratch;
    CliScratch tmp; // the downloads' temporary folder
    TestHttpServer server(scratch.dir());
    ASSERT_TRUE(server.ok());
    long rss[2] = {0, 0};
    const uint64_t sizes[2] = {35u << 20, 350u << 20};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("file of " + std::to_string(sizes[i] >> 20) + " MiB");
        const std::string name = "large" + std::to_string(i) + ".m4a";
        const std::string path = WriteLargeMovieFirstFile(scratch, name, sizes[i]);
        const std::string fromPath = scratch.Path("path.raw"), fromUrl = scratch.Path("url.raw");
        CliRun local =
            RunCli({"decode", path, "--raw", "--format", "s16", "-j", "1", "-f", "-o", fromPath});
        ASSERT_EQ(local.status, 0) << local.err;
        const int status = RunMeasured(
            {"decode", server.Url(name), "--raw", "--format", "s16", "-f", "-o", fromUrl},
            {"TMPDIR=" + tmp.dir()}, &rss[i]);
        ASSERT_EQ(status, 0);
        RecordProperty("peak_kib_" + std::to_string(sizes[i] >> 20) + "_mib", int(rss[i]));
        EXPECT_TRUE(SameFileBytes(fromPath, fromUrl));
        EXPECT_TRUE(Entries(tmp.dir()).empty()) << "left in the temporary folder";
        if (!kSanitized) {
            EXPECT_LE(rss[i], kDownloadRssBoundKb);
        }
        unlink(path.c_str());
    }
    // Ten times the size, the same memory (within 2 MiB).
    if (!kSanitized) {
        EXPECT_LE(rss[1], rss[0] + 2048) << rss[0] << " KiB, then " << rss[1];
    }
}

// What the tool says when a download goes wrong, and that a slow one is not
// a failure. The host's time-outs are short here (connect 2 s, stall 1 s).
TEST(CliDownload, MessagesNameWhatHappenedToTheDownload) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const std::string file = "long_2ch_16_faststart.m4a";
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    struct Case {
        const char *name;
        std::string url;
        int status;
        std::string message; // the whole of standard error; empty: nothing at all
    };
    const std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
    // Halfway into the movie box, found among the top-level boxes.
    size_t moovMiddle = 0;
    for (size_t at = 0; at + 8 <= bytes.size() && moovMiddle == 0;) {
        const size_t boxSize = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 |
                               size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (memcmp(&bytes[at + 4], "moov", 4) == 0) moovMiddle = at + boxSize / 2;
        if (boxSize < 8) break;
        at += boxSize;
    }
    ASSERT_GT(moovMiddle, 0u);
    const std::string stallInMoov = server.Url(file, "stall=" + std::to_string(moovMiddle));
    const size_t size = bytes.size();
    const std::string stallInMdat = server.Url(file, "stall=" + std::to_string(size * 3 / 4));
    const std::string trickle = server.Url(file, "from=" + std::to_string(size - 6) +
                                                     "&chunk=1&delay=400"); // 2.4 s, gaps 0.4 s
    const std::string missing = server.Url("missing.m4a");
    const Case cases[] = {
        {"stalled inside the movie box", stallInMoov, 1,
         "zelkalac: " + stallInMoov + ": the download stalled for 1 s after " +
             std::to_string(moovMiddle) + " of " + std::to_string(size) +
             " bytes, before the stream's first packet (error 41)\n"},
        {"stalled inside the media data", stallInMdat, 1,
         "; the download stalled for 1 s after " + std::to_string(size * 3 / 4) + " of " +
             std::to_string(size) + " bytes\n"},
        {"trickling, a byte every 0.4 s", trickle, 0, ""},
        {"missing (404)", missing, 1,
         "zelkalac: " + missing + ": cannot open the file: HTTP 404 Not Found (error 2)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CliScratch scratch;
        CliRun run = RunCli({"decode", c.url, "-o", scratch.Path("out.wav")}, "",
                            {"ZELK_TEST_NET_TIMEOUTS=2000,1000"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.find("stall") != std::string::npos,
                  c.message.find("stall") != std::string::npos)
            << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            ASSERT_GE(run.err.size(), c.message.size()) << run.err;
            EXPECT_EQ(run.err.substr(run.err.size() - c.message.size()), c.message);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        EXPECT_EQ(scratch.List().empty(), c.status != 0);
    }
}

// A temporary folder that cannot take the download fails it with the folder
// and the reason, leaves no output, and nothing in the folder.
TEST(CliDownload, TemporaryFolderThatCannotTakeTheDownloadFailsClearly) {
    CliScratch scratch;
    TestHttpServer server(scratch.dir());
    ASSERT_TRUE(server.ok());
    const std::string path = WriteLargeMovieFirstFile(scratch, "large.m4a", 8u << 20);
    const std::string url = server.Url("large.m4a");
    const std::string out = scratch.Path("out.wav");

    // A folder that is a file's child cannot hold anything.
    const std::string notAFolder = path + "/tmp";
    CliRun run = RunCli({"decode", url, "-o", out}, "", {"TMPDIR=" + notAFolder});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot make the download's temporary file in " + notAFolder +
                           ": Not a directory"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(PathExists(out));

    // A full folder: a 2 MiB tmpfs, mounted in a namespace of the tool's own
    // where this machine lets a test do so.
    const std::string full = scratch.Path("full");
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    if (system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' 2>/dev/null") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here; the full folder is not tried";
    }
    const std::string script = "mount -t tmpfs -o size=2m tmpfs '" + full + "' && TMPDIR='" + full +
                               "' '" + CliProgram() + "' decode '" + url + "' -o '" + out +
                               "' 2>&1; echo status \\$?; ls -A '" + full + "'";
    const std::string command = "unshare -rm sh -c \"" + script + "\"";
    FILE *shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string said;
    char line[4096];
    while (fgets(line, sizeof line, shell))
        said += line;
    pclose(shell);
    EXPECT_NE(said.find("cannot write the download's temporary file in " + full +
                        ": No space left on device"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("status 1\n"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.find("status 1\n") + 9), "") << "left in the folder";
    EXPECT_FALSE(PathExists(out));
}

// Interrupted in the middle of a download that has its temporary file, the
// tool leaves nothing in the temporary folder (nor its output).
TEST(CliDownload, InterruptedDownloadLeavesNoTemporaryFile) {
    CliScratch scratch;
    CliScratch tmp;
    CliScratch outDir;
    TestHttpServer server(scratch.dir());
    ASSERT_TRUE(server.ok());
    WriteLargeMovieFirstFile(scratch, "large.m4a", 8u << 20);
    // 64 KiB every 20 ms: about 4 s, the first packets after the first 2.5 s.
    const std::string url = server.Url("large.m4a", "chunk=65536&delay=20");
    const char *before = getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", tmp.dir().c_str(), 1);
    CliRun run = RunCliInterrupted(
        {"decode", url, "-o", outDir.Path("out.wav")}, [&] { return !outDir.List().empty(); },
        SIGINT);
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_TRUE(Entries(tmp.dir()).empty());
    EXPECT_TRUE(outDir.List().empty());
}

// libcurl is loaded only when a URL is opened: the dynamic loader's own
// account (LD_DEBUG=files) of what `--version`, a file decode and a URL
// decode load.
TEST(CliDownload, LibcurlIsLoadedOnlyForAUrl) {
    const FixtureEntry entry = FindFixture("short_2ch_16_faststart");
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool loadsCurl;
    };
    const Case cases[] = {
        {"--version", {"--version"}, false},
        {"a file", {"decode", entry.m4aPath, "-o", "/dev/null"}, false},
        {"a URL", {"decode", server.Url("short_2ch_16_faststart.m4a"), "-o", "/dev/null"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = RunCli(c.args, "", {"LD_DEBUG=files"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.err.find("file=libzelk.so"), std::string::npos); // the account is there
        EXPECT_EQ(run.err.find("file=libcurl") != std::string::npos, c.loadsCurl);
    }
}

} // namespace
