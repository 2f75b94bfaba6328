#include "tools/console/interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// How long the watcher waits for the workers to clean up before it removes
// the temporary files itself and ends the program.
const auto kCleanupWait = std::chrono::seconds(2);

std::atomic<bool> gInterrupted{false};

std::mutex gLock;               // guards everything below
std::set<std::string> gTemps;   // registered temporary outputs
bool gQuiesced = false;         // the main thread has cleaned up after an interruption
std::condition_variable gQuiet; // signalled when gQuiesced is set

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void *Watch(void *) {
    sigset_t set = Signals();
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    gInterrupted.store(true);
    {
        std::unique_lock<std::mutex> guard(gLock);
        gQuiet.wait_for(guard, kCleanupWait, [] { return gQuiesced; });
        for (const std::string &temp : gTemps)
            unlink(temp.c_str());
        gTemps.clear();
        // Ends the program with the registry locked: no rename can follow.
        fflush(stderr);
        signal(signo, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signo);
    }
    _exit(128 + signo); // not reached: the default action of these signals ends the program
}

} // namespace

void InterruptsStart() {
    static bool started = false;
    if (started) return;
    started = true;
    sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Watch, nullptr) == 0) {
        pthread_detach(thread);
    } else {
        // Without a watcher the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

bool InterruptRequested() {
    return gInterrupted.load(std::memory_order_relaxed);
}

void InterruptsFinish() {
    {
        std::lock_guard<std::mutex> guard(gLock);
        gQuiesced = true;
    }
    gQuiet.notify_all();
    for (;;)
        pause();
}

void RegisterTempFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(gLock);
    gTemps.insert(path);
}

void ForgetTempFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(gLock);
    gTemps.erase(path);
}

int RenameTempFile(const std::string &temp, const std::string &path, bool noReplace) {
    std::lock_guard<std::mutex> guard(gLock);
    int result = noReplace
                     ? renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                     : rename(temp.c_str(), path.c_str());
    // File systems without the flag: the check before the decode stands alone.
    if (result != 0 && noReplace && (errno == EINVAL || errno == ENOSYS))
        result = rename(temp.c_str(), path.c_str());
    int saved = errno;
    gTemps.erase(temp);
    errno = saved;
    return result;
}
