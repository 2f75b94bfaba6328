// Helpers shared by the host tests: scratch files on disk and a byte pattern
// whose every position can be checked.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

// Byte i of the pattern is (i * 7 + 3) mod 251: no run repeats within 251 bytes.
inline std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t((i * 7 + 3) % 251);
    return bytes;
}

// A file in the temporary directory, removed when the object goes.
class ScratchFile {
  public:
    explicit ScratchFile(const std::vector<uint8_t> &bytes) {
        char name[] = "/tmp/zelk-host-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fd);
            path_ = name;
        }
    }
    ~ScratchFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};
