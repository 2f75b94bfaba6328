// The output keeps its input's modification time, as flac's does: a library
// sorted by date stays sorted after a conversion (--no-preserve-modtime not).
#pragma once

#include "tools/cli/cli_args.h"

#include <string>

// Gives the regular file at output the modification time of the local file
// input; nothing for standard input, URLs, devices and pipes. A failure is
// a warning.
void KeepModificationTime(const InputSource &input, const std::string &output);
