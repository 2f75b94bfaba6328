// Why the plug-in refused a file as "not an MPEG-4 file with Apple Lossless
// audio" (error 41), which it says for every such file alike: found from the
// file's own top-level boxes and its tracks' sample descriptions, so that
// the message says what the file is.
#pragma once

#include <stddef.h>
#include <string>

// What the file is, for the line of a refused input: "the file is empty",
// "not an MPEG-4 file", "no movie box: the file may be cut short", "the audio
// is AAC (mp4a), not Apple Lossless", "no audio track"; empty when none of
// these holds (or the file cannot be read), and the host's words stand. The
// bytes are memory when it is not null, else the file at path.
std::string WhyRefused(const std::string &path, const unsigned char *memory, size_t length);
