/*
 * Starts a program as a child process with posix_spawn and gathers its exit status and output in a
 * CliRun. RunCli and RunCliInterrupted go through Spawn, which sends both output streams to files
 * in a scratch directory of the run's own; Finish then reaps the child before the files are read,
 * so the text is complete. RunCliOnTerminal sets up its own child, because standard error is a
 * pseudo-terminal that has to be drained while the child still runs. A child that cannot be
 * started is a test failure and leaves the status at -1. CliScratch and the small file helpers at
 * the end serve the tests as well.
 */
#include "tools/cli_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers returned point into store, so store has to outlive the spawn call and stay
// unchanged until then.
std::vector<char *> Argv(const std::vector<std::string> &args, std::vector<std::string> &store) {
    store.clear();
    store.push_back(CliProgram());
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only once store is full: growing the vector could move the strings and
    // leave earlier pointers dangling.
    for (std::string &arg : store)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return argv;
}

// Adds the extra entries to a copy, so this process's environment stays as it is for the next run.
// As with Argv, store owns the text.
std::vector<char *> Envp(const std::vector<std::string> &extra, std::vector<std::string> &store) {
    store.clear();
    for (char **e = environ; *e; ++e)
        store.push_back(*e);
    store.insert(store.end(), extra.begin(), extra.end());
    std::vector<char *> envp;
    for (std::string &entry : store)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    return envp;
}

// Blocks until the child ends, waiting again when a signal interrupts the wait. A child killed by
// SIGINT (2) gets status 130, by SIGKILL (9) 137.
void Finish(pid_t pid, CliRun &run) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        run.killed = true;
        run.status = 128 + WTERMSIG(wstatus);
    }
}

} // namespace

std::string CliProgram() {
#ifdef ZELK_CLI_PATH
    return ZELK_CLI_PATH;
#else
    return "";
#endif
}

namespace {

// Starts zelkalac with standard output and error going to files; -1 on failure.
pid_t Spawn(const std::vector<std::string> &args, const std::string &stdinPath,
            const std::vector<std::string> &extraEnv, const std::string &workDir,
            const std::string &outPath, const std::string &errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order they were added, so relative paths in the three opens above
    // are still resolved in this process's directory.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<std::string> argStore, envStore;
    std::vector<char *> argv = Argv(args, argStore);
    std::vector<char *> envp = Envp(extraEnv, envStore);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << strerror(rc);
        return -1;
    }
    return pid;
}

} // namespace

CliRun RunCli(const std::vector<std::string> &args, const std::string &stdinPath,
              const std::vector<std::string> &extraEnv, const std::string &workDir) {
    CliRun run;
    CliScratch capture;
    const std::string outPath = capture.Path("stdout"), errPath = capture.Path("stderr");
    pid_t pid = Spawn(args, stdinPath, extraEnv, workDir, outPath, errPath);
    if (pid < 0) return run;
    Finish(pid, run);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
}

CliRun RunCliInterrupted(const std::vector<std::string> &args, const std::function<bool()> &ready,
                         int signo) {
    CliRun run;
    CliScratch capture;
    const std::string outPath = capture.Path("stdout"), errPath = capture.Path("stderr");
    pid_t pid = Spawn(args, "", {}, "", outPath, errPath);
    if (pid < 0) return run;
    bool sent = false;
    // Polls every 5 ms, 4000 rounds at most. Only the sleeps count towards the 20 s, not the time
    // spent in ready().
    for (int waited = 0; waited < 20000; waited += 5) {
        // An ended child keeps its pid until it is reaped, so the signal cannot reach some other
        // process.
        if (ready()) {
            kill(pid, signo);
            sent = true;
            break;
        }
        // WNOHANG gives 0 while the child runs. A match has already reaped it, so Finish must not
        // wait for it again.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ADD_FAILURE() << "the program ended before it was ready to be interrupted";
            return run;
        }
        usleep(5000);
    }
    if (!sent) {
        ADD_FAILURE() << "the program never became ready to be interrupted";
        // SIGKILL cannot be caught or ignored, so the wait in Finish comes to an end.
        kill(pid, SIGKILL);
    }
    Finish(pid, run);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
}

CliRun RunCliOnTerminal(const std::vector<std::string> &args) {
    CliRun run;
    CliScratch capture;
    const std::string outPath = capture.Path("stdout");
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<std::string> argStore, envStore;
    std::vector<char *> argv = Argv(args, argStore);
    std::vector<char *> envp = Envp({}, envStore);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the slave left open, the read loop below would not see the end when the
    // child exits.
    close(slave);
    if (rc != 0) {
        close(master);
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << strerror(rc);
        return run;
    }
    // Drain the terminal until the child has closed its side.
    char buffer[4096];
    // Finish comes after this loop: the terminal's buffer is limited, and a child writing more
    // than it holds would block with nobody reading.
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.err.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the child is gone
        }
    }
    close(master);
    Finish(pid, run);
    run.out = ReadAll(outPath);
    return run;
}

CliScratch::CliScratch() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelkalac-cli-XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable buffer ending in a
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "cannot make a scratch directory";
        return;
    }
    dir_ = name.data();
}

CliScratch::~CliScratch() {
    if (dir_.empty()) return;
    // rmdir takes only an empty directory, so the files go first.
    for (const std::string &entry : List())
        unlink(Path(entry).c_str());
    rmdir(dir_.c_str());
}

std::vector<std::string> CliScratch::List() const {
    std::vector<std::string> names;
    DIR *dir = opendir(dir_.c_str());
    if (!dir) return names;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns from this function only; the calling test goes on after a failed write.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// True for a directory too, and false for a link whose target is missing.
bool PathExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "a\nb" and "a\nb\n" both give 2, an empty text 0.
int LineCount(const std::string &text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}
