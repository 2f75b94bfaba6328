// One input decoded to one output, on one thread or split across several.
#pragma once

#include "tools/cli/cli_args.h"
#include "tools/job/decode_job.h"
#include "tools/job/progress_bar.h"

#include <string>

// Decodes one input (options.input) to outputPath with up to jobs threads.
// Returns the exit status; every failure has been reported. report, when not
// null, gets what the decode found.
int DecodeInput(const Options &options, const std::string &outputPath, unsigned jobs,
                DecodeProgress &progress, ProgressBar *bar, DecodeReport *report = nullptr);
