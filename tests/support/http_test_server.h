// Loopback peers for the URL tests: the throttling HTTP server of
// tests/support/http_server.py run as a child process, a socket that listens
// but never answers, and a port on which nothing listens. Only 127.0.0.1 is
// ever used.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

class TestHttpServer {
  public:
    // Starts the server on root and waits (10 s at most) for its port; on
    // failure records a test failure and ok() is false.
    explicit TestHttpServer(const std::string &root);
    // Stops the server and reaps it (killed if it does not stop within 5 s).
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    bool ok() const { return pid_ > 0 && port_ != 0; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT/name" with "?query" when query is not empty.
    std::string Url(const std::string &name, const std::string &query = "") const;

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A TCP socket on 127.0.0.1 that listens and never accepts: connections are
// made by the kernel, and requests are never answered. With fullBacklog, its
// queue of pending connections is filled first, so that a new connection is
// never even completed.
class SilentListener {
  public:
    explicit SilentListener(bool fullBacklog = false);
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    uint16_t port() const { return port_; }
    std::string Url() const;

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int fillers_[4] = {-1, -1, -1, -1}; // connections that fill the backlog
};

// A loopback port that was free a moment ago and has nothing listening on it.
uint16_t ClosedLoopbackPort();

// A fresh empty directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file called name in the directory; returns its path.
    std::string Write(const std::string &name, const void *data, size_t length) const;

  private:
    std::string path_;
};

// Threads of this process now (from /proc/self/task): a download thread that
// is not joined shows here.
int ProcessThreadCount();
// The thread count once it has come down to expected, or what it still is
// after timeoutMs: a thread that has just been joined can stay listed for a
// moment while the kernel finishes its exit.
int ProcessThreadCountSettled(int expected, int timeoutMs = 2000);
