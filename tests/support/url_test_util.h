// Helpers of the URL tests: a recorder for the download procedure, a
// stopwatch, and reproducible bytes to serve.
#pragma once

#include <stdint.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>

// Records what a download procedure is given. Its calls come from the
// download thread, hence the lock.
class DownloadLog {
  public:
    static void Proc(const void *data, uint32_t length, void *user) {
        DownloadLog *log = static_cast<DownloadLog *>(user);
        std::lock_guard<std::mutex> hold(log->lock_);
        if (user != log->self_) log->wrongUser_ = true;
        if (length == 0) {
            log->done_++;
            return;
        }
        if (log->done_ > 0) log->dataAfterDone_ = true;
        log->data_++;
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        log->bytes_.insert(log->bytes_.end(), bytes, bytes + length);
    }

    std::vector<uint8_t> Bytes() {
        std::lock_guard<std::mutex> hold(lock_);
        return bytes_;
    }
    int DataCalls() {
        std::lock_guard<std::mutex> hold(lock_);
        return data_;
    }
    int DoneCalls() {
        std::lock_guard<std::mutex> hold(lock_);
        return done_;
    }
    bool DataAfterDone() {
        std::lock_guard<std::mutex> hold(lock_);
        return dataAfterDone_;
    }
    bool SameUser() {
        std::lock_guard<std::mutex> hold(lock_);
        return !wrongUser_;
    }

  private:
    std::mutex lock_;
    const void *self_ = this;
    std::vector<uint8_t> bytes_; // every byte given, in the order given
    int data_ = 0;               // calls with bytes
    int done_ = 0;               // calls with length 0
    bool dataAfterDone_ = false; // bytes came after a length-0 call
    bool wrongUser_ = false;     // a call came with another user pointer
};

class Stopwatch {
  public:
    long Ms() const {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count());
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// length bytes from a fixed-seed generator: the same every run.
inline std::vector<uint8_t> PseudoRandomBytes(size_t length, uint32_t seed) {
    std::vector<uint8_t> out(length);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 24);
    }
    return out;
}
