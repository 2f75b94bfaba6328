#include "tools/source/refused_input.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

// Boxes looked at, at most, in one parent: a file of nothing but tiny boxes
// is walked no further.
const int kMostBoxes = 100000;

// The file's bytes: a memory block or a file read at offsets.
struct Bytes {
    const unsigned char *memory = nullptr;
    FILE *file = nullptr;
    uint64_t length = 0;

    bool Read(uint64_t at, void *to, size_t n) const {
        if (at > length || n > length - at) return false;
        if (memory) {
            memcpy(to, memory + at, n);
            return true;
        }
        return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && fread(to, 1, n, file) == n;
    }
};

uint32_t Big32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Box {
    uint64_t at = 0;    // of its header
    uint64_t body = 0;  // of its contents
    uint64_t end = 0;   // after it
    char type[5] = {0}; // four bytes and a NUL
};

// The box at at, inside a parent that ends at end; false when its header does
// not fit or its size is impossible.
bool ReadBox(const Bytes &bytes, uint64_t at, uint64_t end, Box &box) {
    unsigned char head[16];
    if (end < at || end - at < 8 || !bytes.Read(at, head, 8)) return false;
    uint64_t size = Big32(head);
    box.at = at;
    box.body = at + 8;
    memcpy(box.type, head + 4, 4);
    if (size == 1) {
        if (end - at < 16 || !bytes.Read(at + 8, head + 8, 8)) return false;
        size = uint64_t(Big32(head + 8)) << 32 | Big32(head + 12);
        box.body = at + 16;
    } else if (size == 0) {
        size = end - at; // runs to the end of its parent
    }
    if (size < box.body - at || size > end - at) return false;
    box.end = at + size;
    return true;
}

// The first child of type in [from, end); false when there is none.
bool FindChild(const Bytes &bytes, uint64_t from, uint64_t end, const char *type, Box &found) {
    uint64_t at = from;
    for (int i = 0; i < kMostBoxes && at < end; ++i) {
        Box box;
        if (!ReadBox(bytes, at, end, box)) return false;
        if (memcmp(box.type, type, 4) == 0) {
            found = box;
            return true;
        }
        at = box.end;
    }
    return false;
}

bool IsTopLevelType(const char *type) {
    static const char *const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip",
                                         "wide", "pnot", "uuid", "styp", "sidx"};
    for (const char *known : kTypes)
        if (memcmp(type, known, 4) == 0) return true;
    return false;
}

// The codec's name for a sample description's format.
std::string CodecName(const char *format) {
    static const struct {
        const char *format, *name;
    } kCodecs[] = {{"mp4a", "AAC"},   {".mp3", "MP3"},   {"ac-3", "AC-3"},     {"ec-3", "E-AC-3"},
                   {"Opus", "Opus"},  {"fLaC", "FLAC"},  {"samr", "AMR"},      {"sawb", "AMR-WB"},
                   {"lpcm", "PCM"},   {"sowt", "PCM"},   {"twos", "PCM"},      {"in24", "PCM"},
                   {"in32", "PCM"},   {"fl32", "PCM"},   {"fl64", "PCM"},      {"raw ", "PCM"},
                   {"alaw", "A-law"}, {"ulaw", "µ-law"}, {"ima4", "IMA ADPCM"}};
    std::string shown;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(format[i]);
        if (c < 0x20 || c > 0x7e) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08x",
                     Big32(reinterpret_cast<const unsigned char *>(format)));
            shown = hex;
            break;
        }
        shown += static_cast<char>(c);
    }
    for (const auto &codec : kCodecs)
        if (memcmp(format, codec.format, 4) == 0)
            return std::string(codec.name) + " (" + shown + ")";
    return "'" + shown + "'";
}

// What the tracks of the movie box hold: "" when one is Apple Lossless audio
// (or nothing can be said), else the words for the line.
std::string WhatTheTracksHold(const Bytes &bytes, const Box &moov) {
    std::string audio; // the first audio track's codec
    uint64_t at = moov.body;
    for (int i = 0; i < kMostBoxes && at < moov.end; ++i) {
        Box trak;
        if (!ReadBox(bytes, at, moov.end, trak)) break;
        at = trak.end;
        if (memcmp(trak.type, "trak", 4) != 0) continue;
        Box mdia, hdlr, minf, stbl, stsd;
        if (!FindChild(bytes, trak.body, trak.end, "mdia", mdia) ||
            !FindChild(bytes, mdia.body, mdia.end, "hdlr", hdlr))
            continue;
        unsigned char handler[12];
        if (hdlr.end - hdlr.body < 12 || !bytes.Read(hdlr.body, handler, 12) ||
            memcmp(handler + 8, "soun", 4) != 0)
            continue;
        if (!FindChild(bytes, mdia.body, mdia.end, "minf", minf) ||
            !FindChild(bytes, minf.body, minf.end, "stbl", stbl) ||
            !FindChild(bytes, stbl.body, stbl.end, "stsd", stsd))
            return "";
        unsigned char entry[16]; // version and flags, count, then the first entry's size and format
        if (stsd.end - stsd.body < 16 || !bytes.Read(stsd.body, entry, 16)) return "";
        const char *format = reinterpret_cast<const char *>(entry + 12);
        if (memcmp(format, "alac", 4) == 0) return "";
        if (audio.empty()) audio = CodecName(format);
    }
    if (audio.empty()) return "no audio track";
    return "the audio is " + audio + ", not Apple Lossless";
}

std::string Why(const Bytes &bytes) {
    if (bytes.length == 0) return "the file is empty";
    Box first;
    if (!ReadBox(bytes, 0, bytes.length, first) || !IsTopLevelType(first.type))
        return "not an MPEG-4 file";
    uint64_t at = 0;
    for (int i = 0; i < kMostBoxes && at < bytes.length; ++i) {
        Box box;
        if (!ReadBox(bytes, at, bytes.length, box)) break; // cut inside a box header or body
        if (memcmp(box.type, "moov", 4) == 0) return WhatTheTracksHold(bytes, box);
        at = box.end;
    }
    return "no movie box: the file may be cut short";
}

} // namespace

std::string WhyRefused(const std::string &path, const unsigned char *memory, size_t length) {
    Bytes bytes;
    if (memory) {
        bytes.memory = memory;
        bytes.length = length;
        return Why(bytes);
    }
    bytes.file = fopen(path.c_str(), "rb");
    if (!bytes.file) return "";
    struct stat st;
    std::string why;
    if (fstat(fileno(bytes.file), &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.length = static_cast<uint64_t>(st.st_size);
        why = Why(bytes);
    }
    fclose(bytes.file);
    return why;
}
