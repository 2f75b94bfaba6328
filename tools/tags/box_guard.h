// The check that runs before TagLib sees a file. TagLib's MP4 reader builds
// the whole box tree first, one recursive call and one allocation per box,
// and reads every "ilst" item whole: a file with thousands of nested boxes
// overflows the stack inside it, and millions of boxes or a giant item cost
// memory without bound. This walk visits the boxes exactly as TagLib does
// (the same container names, the same rules for odd sizes), iteratively and
// with bounds, and says whether TagLib may be given the file. On the way it
// keeps the raw bytes of the text items, which TagLib drops when they are not
// valid UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

// Deepest nesting of container boxes handed to TagLib. Real files stay
// under 12 levels (moov/udta/meta/ilst/item is 5; moov/trak/mdia/minf/stbl/stsd 6).
const uint32_t kMaxBoxDepth = 32;
// Most boxes in the tree TagLib builds. A long fragmented file has a few per
// fragment; TagLib spends about a hundred bytes on each.
const uint64_t kMaxBoxCount = 1000000;
// Largest "ilst" item TagLib reads whole (a cover of a few megabytes is large).
const uint64_t kMaxItemBytes = 64ull << 20;

// Reads length bytes at offset into to; false when they are not all there.
typedef bool (*BoxReadFunction)(void *context, uint64_t offset, void *to, size_t length);

struct BoxWalk {
    bool safe = false;  // TagLib may read the file
    std::string reason; // why not, when not safe: "boxes nested deeper than 32 levels"
    uint64_t boxes = 0; // boxes visited
    // The first UTF-8 "data" payload of each "ilst" item, by the item's
    // four-byte name, as stored (no check of its encoding).
    std::map<std::string, std::string> rawTexts;
};

// Walks the fileLength bytes read through read.
BoxWalk WalkBoxes(BoxReadFunction read, void *context, uint64_t fileLength);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF).
bool ValidUtf8(const std::string &text);
// text with every ill-formed sequence replaced by U+FFFD.
std::string RepairUtf8(const std::string &text);
