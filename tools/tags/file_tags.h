// The tags of an MPEG-4 file (iTunes-style "ilst" items), read through
// TagLib: what info prints and what decode writes into the WAV's LIST/INFO
// chunk. Only the tool reads tags; the plug-in never sees them.
#pragma once

#include "tools/output/wav_writer.h"
#include "tools/tags/tag_reader.h"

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

// The tags as an ID3v2.4 tag rendered by TagLib, with the covers when covers
// is true; false when there is nothing to render or the module is missing.
bool RenderId3(const FileTags &tags, bool covers, std::vector<uint8_t> &out);

// Whether any tag or cover is present.
bool HasTags(const FileTags &tags);

// Width and height of a PNG or JPEG cover, read from its header.
struct ImageSize {
    bool known = false;  // the image's format was recognised and its header read
    uint32_t width = 0;  // pixels
    uint32_t height = 0; // pixels
};
ImageSize CoverSize(const CoverArt &cover);

// The LIST/INFO entries for the tags (INAM, IART, IPRD, IPRT, ICRD, IGNR,
// ICMT, IMUS for the composer, ISFT for the encoder), texts cut to a bounded
// length and at a NUL; empty when there are none.
std::vector<WavInfoTag> WavInfoTags(const FileTags &tags);

// "key: value" lines for the tags that are present; control characters and
// backslashes are escaped ("\n", "\\"), so that every tag stays on its line.
void PrintTagsText(FILE *out, const FileTags &tags);
// The JSON members for the tags, each preceded by ", ": "tags": {...}, "covers": [...].
void PrintTagsJson(FILE *out, const FileTags &tags);

// text on one line: backslashes and control characters escaped ("\\",
// "\n", "\t", "\0", "\x1b"), so that a tag never starts a line of its own.
std::string OneLine(const std::string &text);

// Writes the first cover, as stored, to path ("-": standard output). False,
// reported (as a warning when warning is true), when there is none or it
// cannot be written.
bool ExportCover(const std::string &input, const FileTags &tags, const std::string &path,
                 bool warning);

// text as a JSON string, quotes included, with control characters, quotes
// and backslashes escaped.
std::string JsonString(const std::string &text);
