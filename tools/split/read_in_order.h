// The in-order read: one stream read from where it stands to its end, its
// bytes appended to the output.
#pragma once

#include "tools/job/decode_job.h"

#include <stdint.h>

// Reads the stream from where it stands to its end and appends its bytes to
// the output, whole frames only (and a trailing partial one in --raw), never
// beyond the header's size when capped. delivered counts the bytes the stream
// has given since job.start, the ones before this call included. On failure
// sets job.failure.
void ReadRest(DecodeJob &job, uint32_t handle, uint64_t &delivered);
