#include "tools/commands.h"

#include "tools/host_errors.h"
#include "tools/movie_fragments.h"
#include "tools/stream_facts.h"
#include "tools/stream_source.h"

#include "zelk.h"

#include <errno.h>
#include <string.h>

int RunInfo(const Options &options) {
    OpenedStream stream;
    if (!OpenStream(options, options.floatOutput ? ZELK_SAMPLE_FLOAT : 0, stream))
        return ExitFailure;
    StreamFacts facts;
    bool ok = GatherStreamFacts(stream.handle, options.floatOutput, options.input, facts);
    if (ok && facts.frames == 0 && InputHasMovieFragments(options.input, stream)) {
        ReportError(options.input, "movie fragments are not supported");
        ok = false;
    }
    CloseStream(stream);
    if (!ok) return ExitFailure;
    if (options.json)
        PrintFactsJson(stdout, facts);
    else
        PrintFactsText(stdout, facts);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ReportError("standard output", std::string("cannot write: ") + strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
