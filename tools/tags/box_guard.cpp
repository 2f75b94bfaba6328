#include "tools/tags/box_guard.h"

#include <string.h>

#include <vector>

namespace {

// The boxes whose payload TagLib reads as further boxes.
const char *const kContainers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                   "minf", "moof", "traf", "trak", "stsd"};

// Longest text item kept raw; a longer one is left to TagLib as it reads it.
const uint64_t kMaxRawText = 1u << 20;

bool IsContainer(const char *name) {
    for (const char *container : kContainers)
        if (memcmp(name, container, 4) == 0) return true;
    return false;
}

uint32_t Big32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint64_t Big64(const uint8_t *p) {
    return static_cast<uint64_t>(Big32(p)) << 32 | Big32(p + 4);
}

// The text items whose raw bytes are kept: iTunes' "\251xxx" texts and the album artist.
bool IsTextItem(const char *name) {
    return static_cast<unsigned char>(name[0]) == 0xa9 || memcmp(name, "aART", 4) == 0;
}

// The first "data" box of the item at [payload, end) when it holds UTF-8 (type 1).
void KeepRawText(BoxReadFunction read, void *context, uint64_t payload, uint64_t end,
                 const std::string &name, BoxWalk &walk) {
    uint8_t head[16];
    if (payload + sizeof head > end || !read(context, payload, head, sizeof head)) return;
    const uint64_t size = Big32(head);
    if (memcmp(head + 4, "data", 4) != 0 || (Big32(head + 8) & 0xffffff) != 1 ||
        size < sizeof head || size > end - payload || size - sizeof head > kMaxRawText)
        return;
    std::string text(static_cast<size_t>(size - sizeof head), '\0');
    if (!text.empty() && !read(context, payload + sizeof head, &text[0], text.size())) return;
    walk.rawTexts.emplace(name, text);
}

} // namespace

BoxWalk WalkBoxes(BoxReadFunction read, void *context, uint64_t fileLength) {
    BoxWalk walk;
    // The ends of the containers open around pos, innermost last; whether
    // each is an "ilst" (whose children are the tag items).
    struct Open {
        uint64_t end;
        bool ilst;
    };
    std::vector<Open> open;
    uint64_t pos = 0;
    for (;;) {
        if (open.empty() ? pos + 8 > fileLength : pos >= open.back().end) {
            if (open.empty()) break;
            open.pop_back();
            continue;
        }
        // From here on TagLib reads a header: one it cannot read ends its
        // walk, as does a size it cannot use (it goes to the end of the file).
        uint8_t head[16];
        if (pos + 8 > fileLength || !read(context, pos, head, 8)) break;
        uint64_t size = Big32(head);
        uint64_t header = 8;
        if (size == 0) {
            size = fileLength - pos;
        } else if (size == 1) {
            if (pos + 16 > fileLength || !read(context, pos + 8, head + 8, 8)) break;
            size = Big64(head + 8);
            header = 16;
            if (size > INT64_MAX) break;
        }
        if (size < 8) break;
        if (++walk.boxes > kMaxBoxCount) {
            walk.reason = "more than " + std::to_string(kMaxBoxCount) + " boxes";
            return walk;
        }
        char name[4];
        memcpy(name, head + 4, 4);
        const bool inIlst = !open.empty() && open.back().ilst;
        if (inIlst && size > kMaxItemBytes) {
            walk.reason = "a tag item of " + std::to_string(size) + " bytes (more than " +
                          std::to_string(kMaxItemBytes >> 20) + " MiB)";
            return walk;
        }
        if (IsContainer(name)) {
            if (open.size() + 1 > kMaxBoxDepth) {
                walk.reason =
                    "boxes nested deeper than " + std::to_string(kMaxBoxDepth) + " levels";
                return walk;
            }
            open.push_back({pos + size, memcmp(name, "ilst", 4) == 0});
            // "meta" has a version and flags before its boxes, "stsd" those and a count.
            pos += header + (memcmp(name, "meta", 4) == 0   ? 4
                             : memcmp(name, "stsd", 4) == 0 ? 8
                                                            : 0);
            continue;
        }
        if (inIlst && IsTextItem(name)) {
            const uint64_t end = pos + size < fileLength ? pos + size : fileLength;
            KeepRawText(read, context, pos + header, end, std::string(name, 4), walk);
        }
        pos += size;
    }
    walk.safe = true;
    return walk;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t SequenceLength(const std::string &text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;  // no overlong forms
        if (c == 0xed) high = 0x9f; // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return 0;
    }
    return length;
}

} // namespace

bool ValidUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string RepairUtf8(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
