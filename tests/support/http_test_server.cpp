#include "support/http_test_server.h"

#include "support/test_paths.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

extern char **environ;

namespace {

// Reads one line from fd within timeoutMs; empty on time-out or end of file.
std::string ReadLine(int fd, int timeoutMs) {
    // Reads byte by byte, so nothing after the newline is consumed. A partial line is dropped on
    // time-out or end of file.
    std::string line;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMs) return std::string();
        struct pollfd p = {fd, POLLIN, 0};
        // Polls only for the time left. A time-out or an interrupted poll goes round again, and
        // the elapsed check above decides whether to give up.
        if (poll(&p, 1, static_cast<int>(timeoutMs - elapsed)) <= 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return std::string();
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Waits up to timeoutMs for the child to end; true when it was reaped.
bool ReapWithin(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A negative result, such as no such child, also counts as ended, since more waiting would
        // change nothing.
        if (r == pid || r < 0) return true;
        usleep(10000);
    }
    return false;
}

// Port 0 lets the kernel choose a free port on bind; BoundPort then tells which one.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t BoundPort(int fd) {
    sockaddr_in address;
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

} // namespace

TestHttpServer::TestHttpServer(const std::string &root) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copy that adddup2 puts
    // on stdout does not carry the flag and stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::string script = std::string(SourceDir()) + "/tests/support/http_server.py";
    const char *argv[] = {"python3",       script.c_str(), "--root", root.c_str(),
                          "--max-seconds", "600",          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or a child that dies before printing would give no end
    // of file and ReadLine would wait the full 10 s.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start the test server: " << strerror(rc);
        return;
    }
    // Stored before the port is known, so the destructor stops the child even when no port
    // arrives.
    pid_ = pid;
    std::string line = ReadLine(out[0], 10000);
    close(out[0]);
    // An empty line gives 0, which the range check below reports as a failure.
    int port = atoi(line.c_str());
    if (port <= 0 || port > 65535) {
        ADD_FAILURE() << "the test server gave no port (got \"" << line << "\")";
        return;
    }
    port_ = static_cast<uint16_t>(port);
}

TestHttpServer::~TestHttpServer() {
    // Needed when the spawn failed: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!ReapWithin(pid_, 5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string TestHttpServer::Url(const std::string &name, const std::string &query) const {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    if (!query.empty()) url += "?" + query;
    return url;
}

SilentListener::SilentListener(bool fullBacklog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd_, fullBacklog ? 0 : 8) != 0) {
        ADD_FAILURE() << "cannot make a listening socket: " << strerror(errno);
        return;
    }
    port_ = BoundPort(fd_);
    if (!fullBacklog) return;
    // A backlog of 0 holds one connection; the others wait unanswered, and
    // later ones have their connection requests dropped.
    address = Loopback(port_);
    // The sockets are non-blocking, so connect returns at once even when its handshake cannot
    // finish. They stay open until the destructor, which keeps the queue occupied.
    for (int &filler : fillers_) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler >= 0) connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    usleep(100000); // let the handshakes settle
}

SilentListener::~SilentListener() {
    for (int filler : fillers_)
        if (filler >= 0) close(filler);
    if (fd_ >= 0) close(fd_);
}

std::string SilentListener::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/never.m4a";
}

// Binds without listening to learn a free port number, then releases it. Nothing reserves the port
// afterwards.
uint16_t ClosedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        port = BoundPort(fd);
    if (fd >= 0) close(fd);
    if (port == 0) ADD_FAILURE() << "cannot find a free loopback port";
    return port;
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-url-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const void *data, size_t length) const {
    std::string path = path_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, length, f) != length) ADD_FAILURE() << "cannot write " << path;
    if (f) fclose(f);
    return path;
}

int ProcessThreadCount() {
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    // The directory has one numeric entry per thread; the dot entries are skipped.
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') count++;
    closedir(dir);
    return count;
}

int ProcessThreadCountSettled(int expected, int timeoutMs) {
    int count = ProcessThreadCount();
    // Sleeps only while the count is above expected, so a lower count, or -1 for an unreadable
    // directory, returns without waiting.
    for (int waited = 0; count > expected && waited < timeoutMs; waited += 5) {
        usleep(5000);
        count = ProcessThreadCount();
    }
    return count;
}
