/*
 * Opens the input, gathers its stream facts and prints them with its tags, as JSON or as text, on
 * standard output. The tag reader is handed the stream's memory, so the stream is closed only
 * after it has run.
 */
#include "tools/commands.h"

#include "tools/file_tags.h"
#include "tools/host_errors.h"
#include "tools/stream_facts.h"
#include "tools/stream_source.h"

#include "zelk.h"

#include <errno.h>
#include <string.h>

namespace {

bool HasTags(const FileTags &tags) {
    return !tags.title.empty() || !tags.artist.empty() || !tags.album.empty() ||
           !tags.date.empty() || !tags.genre.empty() || !tags.comment.empty() || tags.track ||
           tags.trackCount || !tags.covers.empty();
}

} // namespace

int RunInfo(const Options &options) {
    const bool floatOutput = options.sampleFormat == SampleFormat::F32;
    OpenedStream stream;
    if (!OpenStream(options, floatOutput ? ZELK_SAMPLE_FLOAT : 0, stream)) return ExitFailure;
    StreamFacts facts;
    bool ok = GatherStreamFacts(stream.handle, floatOutput, options.input, facts);
    // Tags of a local file or of the input read into memory; a download's are not read.
    FileTags tags;
    if (ok && !IsUrl(options.input) && (options.input != "-" || stream.memory)) {
        std::string reason;
        // Unreadable tags cost only a warning: the facts are still printed.
        if (!ReadFileTags(options.input, stream.memory, stream.memoryLength, tags, reason))
            PrintError(options.input, "warning: " + reason);
    }
    CloseStream(stream);
    if (!ok) return ExitFailure;
    if (options.json) {
        PrintFactsJson(stdout, facts);
        if (HasTags(tags)) PrintTagsJson(stdout, tags);
        // Ends the JSON object here, so that the tags can still go inside it.
        fputs("}\n", stdout);
    } else {
        PrintFactsText(stdout, facts);
        PrintTagsText(stdout, tags);
    }
    // Output may sit in the buffer until now; flushing makes a late write error, such as a full
    // disk, count in the exit status.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintError("standard output", std::string("cannot write: ") + strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
