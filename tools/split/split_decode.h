// One long input read by several threads at once (see split_decode.cpp).
#pragma once

#include "tools/job/decode_job.h"
#include "tools/source/stream_source.h"

#include <stdint.h>

// Whether the input is read on several threads: a path, a file read into
// memory or file procedures (not a download, standard input or the host's own
// path), with jobs above 1, long enough to gain.
bool WorthSplitting(const DecodeJob &job, unsigned jobs);

// Reads the input in ranges on up to jobs threads, each with a stream of its
// own (first is one of them), and writes each range at its place in the
// output: directly into a regular file, or in order through a bounded queue
// to a pipe or device. The bytes are those a one-thread read gives, also for
// inputs with packets that do not decode or that end early. Returns, like a
// one-thread read, delivered (bytes the stream gave) and dataBytes (bytes of
// samples in the output); on failure sets job.failure.
void SplitDecode(DecodeJob &job, OpenedStream &first, unsigned jobs, uint64_t &delivered,
                 uint64_t &dataBytes);
