// zelkalac: decodes Apple Lossless audio in MPEG-4 files, and describes it,
// through libzelk and the libzelkalac plug-in, as any application would.
#include "tools/cli/cli_args.h"
#include "tools/commands/commands.h"
#include "tools/console/messages.h"

#include "plugin/zelkalac.h"
#include "zelk.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

// What --help and --version end with: status 1 when standard output could
// not take the text (a full disk, a closed pipe).
int FlushStdout() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintError("standard output", std::string("cannot write: ") + strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}

std::string VersionText(uint32_t version) {
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xff,
             (version >> 8) & 0xff, version & 0xff);
    return text;
}

int PrintVersion() {
    const ZELK_PLUGININFO *plugin = static_cast<const ZELK_PLUGININFO *>(ZELKplugin(0));
    printf("zelkalac " ZELKALAC_VERSION_STRING " (plug-in %s, libzelk %s)\n",
           plugin ? VersionText(plugin->version).c_str() : "unusable with this host",
           VersionText(ZELK_GetVersion()).c_str());
    // The plug-in's record keeps the release's number; the tool says what it was built from.
    if (ZELKALAC_TOOL_BUILD[0])
        printf("not the release " ZELKALAC_VERSION_STRING ": built from git " ZELKALAC_TOOL_BUILD
               " (the release is tagged v" ZELKALAC_VERSION_STRING ")\n");
    return FlushStdout();
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        PrintError("", error);
        return ExitUsage;
    }
    switch (options.command) {
    case Command::Decode:
        return RunDecode(options);
    case Command::Info:
        return RunInfo(options);
    case Command::Test:
        return RunTest(options);
    case Command::ListOptions:
        for (const std::string &name : OptionNames())
            printf("%s\n", name.c_str());
        return FlushStdout();
    case Command::Help:
        fputs(UsageText(), stdout);
        return FlushStdout();
    case Command::Version:
        return PrintVersion();
    case Command::None:
        break;
    }
    return ExitUsage;
}
