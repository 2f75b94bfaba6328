// The boundary between the tool and libzelkalac_tags.so, the module that
// reads tags with TagLib: one C entry point, looked up by name after the
// module is loaded. Both sides are built together, with the same C++ library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The tags as both sides hand them over.
struct CoverArt {
    std::string type; // "jpeg", "png", "bmp", "gif" or "unknown"
    uint64_t bytes;   // size of the image
};

struct FileTags {
    std::string title, artist, album, date, genre, comment; // UTF-8; empty when absent
    uint32_t track = 0;                                     // track number; 0 when absent
    uint32_t trackCount = 0;                                // tracks on the album; 0 when absent
    std::vector<CoverArt> covers;
};

// Reads the tags of the file at path, or of the length bytes at memory when
// memory is not null, into *tags. False, with *reason, when they cannot be read.
typedef bool (*ReadTagsFunction)(const char *path, const unsigned char *memory, size_t length,
                                 FileTags *tags, std::string *reason);

const char *const kTagModuleName = "libzelkalac_tags.so";
const char *const kReadTagsSymbol = "ZelkalacReadTags";
