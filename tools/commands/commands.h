// The commands of zelkalac. Each returns the program's exit status.
#pragma once

#include "tools/cli/cli_args.h"

int RunDecode(const Options &options);
int RunInfo(const Options &options);
int RunTest(const Options &options);
