// A file's bytes in memory, for the benchmark programs (bench/compare.py builds
// decode_timing.cpp against other revisions' sources, so this stays beside it
// rather than in the tests' support code).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

// Empty when the file cannot be opened.
inline std::vector<uint8_t> ReadWholeFile(const char *path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}
