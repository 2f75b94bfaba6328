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
    uint64_t bytes;   // size of the image: data.size()
    std::string data; // the image as stored
};

struct FileTags {
    // Well-formed UTF-8 (ill-formed bytes replaced by U+FFFD); may hold NUL
    // characters; empty when absent.
    std::string title, artist, album, date, genre, comment;
    std::string albumArtist, composer, lyrics, encoder;
    uint32_t track = 0;      // track number; 0 when absent
    uint32_t trackCount = 0; // tracks on the album; 0 when absent
    uint32_t disc = 0;       // disc number; 0 when absent
    uint32_t discCount = 0;  // discs of the album; 0 when absent
    int compilation = -1;    // 1: part of a compilation, 0: not, -1: absent
    std::vector<CoverArt> covers;
    std::vector<std::string> warnings; // what was repaired or is worth saying, one line each
};

// Reads the tags of the file at path, or of the length bytes at memory when
// memory is not null, into *tags. False, with *reason, when they cannot be read.
typedef bool (*ReadTagsFunction)(const char *path, const unsigned char *memory, size_t length,
                                 FileTags *tags, std::string *reason);

// Renders tags as an ID3v2.4 tag (UTF-8 texts), the covers too when covers
// is true, into *out. False when there is nothing to render.
typedef bool (*RenderId3Function)(const FileTags *tags, bool covers, std::string *out);

const char *const kTagModuleName = "libzelkalac_tags.so";
const char *const kReadTagsSymbol = "ZelkalacReadTags";
const char *const kRenderId3Symbol = "ZelkalacRenderId3";
