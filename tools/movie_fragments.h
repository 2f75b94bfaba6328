// Whether an MPEG-4 file holds movie fragments ("mvex" in the movie box, or
// "moof" boxes): its audio then lies outside the movie box's sample tables,
// which is all that streams play. Found from the file's own boxes, so the
// tool can say why such a file gives a stream of length 0.
#pragma once

#include "tools/stream_source.h"

#include <stddef.h>
#include <string>

// The input of a stream made by OpenStream: its memory block when it has
// one, else the file at path; a URL or standard input read as a pipe is not
// looked into (false).
bool InputHasMovieFragments(const std::string &input, const OpenedStream &stream);
