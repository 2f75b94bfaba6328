// The tags of an MPEG-4 file (iTunes-style "ilst" items), read through
// TagLib: what info prints and what decode writes into the WAV's LIST/INFO
// chunk. Only the tool reads tags; the plug-in never sees them.
#pragma once

#include "tools/tag_reader.h"
#include "tools/wav_writer.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// Reads the tags of the file at path, or of the bytes at memory (length
// bytes) when memory is not null. False, with the reason, when TagLib cannot
// read them (then tags is empty).
bool ReadFileTags(const std::string &path, const unsigned char *memory, size_t length,
                  FileTags &tags, std::string &reason);

// The LIST/INFO entries for the tags (INAM, IART, IPRD, IPRT, ICRD, IGNR,
// ICMT), texts cut to a bounded length; empty when there are none.
std::vector<WavInfoTag> WavInfoTags(const FileTags &tags);

// "key: value" lines for the tags that are present.
void PrintTagsText(FILE *out, const FileTags &tags);
// The JSON members for the tags, each preceded by ", ": "tags": {...}, "covers": [...].
void PrintTagsJson(FILE *out, const FileTags &tags);

// text as a JSON string, quotes included, with control characters, quotes
// and backslashes escaped.
std::string JsonString(const std::string &text);
