#include "tools/movie_fragments.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

namespace {

// Boxes looked at before giving up: a file of fragments shows them early.
const int kMaxBoxes = 100000;

// Bytes of a file or of a memory block, read at a position.
struct BoxBytes {
    const unsigned char *memory = nullptr;
    size_t memoryLength = 0;
    FILE *file = nullptr;
    bool Read(uint64_t at, unsigned char *out, size_t length) const {
        if (memory != nullptr) {
            if (at > memoryLength || memoryLength - at < length) return false;
            memcpy(out, memory + at, length);
            return true;
        }
        return fseeko(file, off_t(at), SEEK_SET) == 0 && fread(out, 1, length, file) == length;
    }
};

uint64_t Load(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// A box header at `at` within [at, end): its type and where it ends (end for
// size 0, the rest). False when no whole, sane header is there.
bool Header(const BoxBytes &s, uint64_t at, uint64_t end, char type[4], uint64_t *next,
            uint64_t *payload) {
    unsigned char h[16];
    if (end - at < 8 || !s.Read(at, h, 8)) return false;
    uint64_t size = Load(h, 4);
    uint64_t header = 8;
    if (size == 1) {
        if (end - at < 16 || !s.Read(at + 8, h + 8, 8)) return false;
        size = Load(h + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    if (size < header || size > end - at) return false;
    memcpy(type, h + 4, 4);
    *payload = at + header;
    *next = at + size;
    return true;
}

bool HasFragments(const BoxBytes &s, uint64_t length) {
    uint64_t at = 0, next = 0, payload = 0;
    char type[4];
    for (int boxes = 0; boxes < kMaxBoxes && Header(s, at, length, type, &next, &payload);
         ++boxes, at = next) {
        if (memcmp(type, "moof", 4) == 0) return true;
        if (memcmp(type, "moov", 4) != 0) continue;
        uint64_t child = payload, childNext = 0, childPayload = 0;
        for (; boxes < kMaxBoxes && Header(s, child, next, type, &childNext, &childPayload);
             ++boxes, child = childNext)
            if (memcmp(type, "mvex", 4) == 0) return true;
    }
    return false;
}

} // namespace

bool InputHasMovieFragments(const std::string &input, const OpenedStream &stream) {
    BoxBytes s;
    if (stream.memory != nullptr) {
        s.memory = stream.memory;
        s.memoryLength = stream.memoryLength;
        return HasFragments(s, stream.memoryLength);
    }
    if (input == "-" || input.compare(0, 7, "http://") == 0 || input.compare(0, 8, "https://") == 0)
        return false;
    s.file = fopen(input.c_str(), "rb");
    if (s.file == nullptr) return false;
    bool found = false;
    if (fseeko(s.file, 0, SEEK_END) == 0) {
        const off_t length = ftello(s.file);
        found = length > 0 && HasFragments(s, uint64_t(length));
    }
    fclose(s.file);
    return found;
}
