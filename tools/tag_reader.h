// The boundary between the tool and libzelkalac_tags.so, the module that
// reads tags with TagLib: one C entry point, looked up by name after the
// module is loaded. Both sides are built together, with the same C++ library.
#pragma once

#include "tools/file_tags.h"

#include <stddef.h>

#include <string>

// Reads the tags of the file at path, or of the length bytes at memory when
// memory is not null, into *tags. False, with *reason, when they cannot be read.
typedef bool (*ReadTagsFunction)(const char *path, const unsigned char *memory, size_t length,
                                 FileTags *tags, std::string *reason);

const char *const kTagModuleName = "libzelkalac_tags.so";
const char *const kReadTagsSymbol = "ZelkalacReadTags";
