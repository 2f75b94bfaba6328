// What zelkalac says about a run of several inputs (test, decode -v and
// decode of several inputs): each input's facts, and the summary line.
#pragma once

#include "tools/job/decode_job.h"

#include <stdint.h>

#include <string>

// The processors this process may run on (at most kMaxJobs).
unsigned UsableProcessors();

// Seconds on a monotonic clock.
double SummaryClock();

struct RunTotals {
    uint64_t files = 0;  // inputs counted
    uint64_t failed = 0; // of them, those that failed
    double seconds = 0;  // audio of the inputs that succeeded
};

void CountInput(RunTotals &totals, bool ok, const DecodeReport &report);

// "3 files, 1 failed, 1:02.500 of audio, in 0.41 s".
std::string SummaryText(const RunTotals &totals, double elapsed);

// "44100 Hz, stereo, 16-bit, 10.000 s".
std::string InputFactsText(const DecodeReport &report);
