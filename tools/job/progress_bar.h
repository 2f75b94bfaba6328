// The progress bar that decode draws on standard error.
#pragma once

#include "tools/cli/cli_args.h"

#include <stdint.h>

struct ProgressBar {
    bool enabled = false;      // drawing is allowed at all (mode and terminal)
    bool terminal = false;     // standard error is a terminal: redraw in place, clear at the end
    bool shown = false;        // something has been drawn
    uint64_t total = 0;        // bytes expected; 0 when unknown
    double bytesPerSecond = 0; // decoded bytes per second of audio
    double start = 0;          // monotonic seconds at ProgressStart
    double lastDraw = 0;       // monotonic seconds of the last drawing
    uint32_t files = 0;        // inputs of the whole job; 0 for a bar of one input
};

// Auto draws only when standard error is a terminal, and only once the decode
// has run long enough to notice (half a second); Always draws from the start.
void ProgressStart(ProgressBar &bar, Progress mode, uint64_t total, double bytesPerSecond);
void ProgressUpdate(ProgressBar &bar, uint64_t done);
// Draws the last state (Always) or clears the line (on a terminal).
void ProgressFinish(ProgressBar &bar, uint64_t done, bool success);

// The bar of a job of several inputs: total and done count bytes of the input
// files, and the bar also shows how many files are done and the seconds of
// audio decoded so far.
void ProgressStartJob(ProgressBar &bar, Progress mode, uint64_t totalInputBytes, uint32_t files);
void ProgressUpdateJob(ProgressBar &bar, uint64_t doneInputBytes, uint32_t filesDone,
                       double audioSeconds);
void ProgressFinishJob(ProgressBar &bar, uint64_t doneInputBytes, uint32_t filesDone,
                       double audioSeconds, bool success);
