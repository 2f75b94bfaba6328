// Runs the built zelkalac program as a child process, as a user would, and
// reads back what it wrote: exit status, standard output and standard error.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct CliRun {
    int status = -1;     // exit status; 128 + signal number when killed by a signal
    std::string out;     // standard output
    std::string err;     // standard error
    bool killed = false; // ended by a signal (a crash)
};

// The program under test; empty when the build has no zelkalac target.
std::string CliProgram();

// Runs zelkalac with args. stdinPath: file given as standard input (empty:
// /dev/null). extraEnv: "NAME=VALUE" entries added to the environment.
// workDir: the child's working directory (empty: this process's).
CliRun RunCli(const std::vector<std::string> &args, const std::string &stdinPath = "",
              const std::vector<std::string> &extraEnv = {}, const std::string &workDir = "");

// Runs zelkalac, waits (20 s at most) until ready() is true, then sends it signo.
CliRun RunCliInterrupted(const std::vector<std::string> &args, const std::function<bool()> &ready,
                         int signo);

// Runs zelkalac with standard error on a pseudo-terminal (standard output to a
// file); err holds what the terminal showed.
CliRun RunCliOnTerminal(const std::vector<std::string> &args);

// A fresh directory for one test's outputs, removed with its contents afterwards.
class CliScratch {
  public:
    CliScratch();
    ~CliScratch();
    CliScratch(const CliScratch &) = delete;
    CliScratch &operator=(const CliScratch &) = delete;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }
    // Names of the entries in the directory, hidden ones included.
    std::vector<std::string> List() const;

  private:
    std::string dir_;
};

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool PathExists(const std::string &path);

// Number of lines in text (a final line without a newline counts).
int LineCount(const std::string &text);
