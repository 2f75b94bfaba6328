/*
 * Stamps the output, by path, with the input's modification time; it must run after the last
 * write, which would set a new time.
 */
#include "tools/source/modification_time.h"

#include "tools/cli/cli_args.h"
#include "tools/console/messages.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

void KeepModificationTime(const InputSource &input, const std::string &output) {
    if (input.standardInput || input.url || output == "-") return;
    struct stat in, out;
    if (stat(input.name.c_str(), &in) != 0 || !S_ISREG(in.st_mode)) return;
    if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
    // The access time stays untouched, and the modification time keeps its nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, in.st_mtim};
    if (utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
        PrintError(output,
                   std::string("warning: cannot set its modification time: ") + strerror(errno));
}
