// zelkalac info: the stream's facts and the file's tags, for each input a
// block of "key: value" lines headed by the input's name, or with --json one
// JSON object per line (JSON Lines). An input that fails is reported on
// standard error (and, in JSON, as an object with its "error") and the others
// are still described; the status is then 1.
#include "tools/commands/commands.h"

#include "tools/console/message_filter.h"
#include "tools/console/messages.h"
#include "tools/source/stream_facts.h"
#include "tools/source/stream_source.h"
#include "tools/tags/file_tags.h"

#include "zelk.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's own facts: its size and the major brand of its "ftyp" box.
struct FileFacts {
    bool haveSize = false;
    uint64_t size = 0; // bytes of the file (or of standard input)
    std::string brand; // the major brand, as stored; empty when the file has no "ftyp" first
};

FileFacts GatherFileFacts(const InputSource &input, const OpenedStream &stream) {
    FileFacts facts;
    unsigned char head[12] = {};
    bool haveHead = false;
    if (stream.memory) {
        facts.haveSize = true;
        facts.size = stream.memoryLength;
        if (stream.memoryLength >= sizeof head) {
            memcpy(head, stream.memory, sizeof head);
            haveHead = true;
        }
    } else if (!input.url && !input.standardInput) {
        const int fd = open(input.name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            facts.haveSize = true;
            facts.size = static_cast<uint64_t>(st.st_size);
            haveHead = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
        }
        if (fd >= 0) close(fd);
    }
    if (haveHead && memcmp(head + 4, "ftyp", 4) == 0)
        facts.brand = std::string(reinterpret_cast<const char *>(head + 8), 4);
    return facts;
}

// Describes one input; false when it failed (reported).
bool DescribeInput(const Options &options, bool several, bool &firstBlock) {
    const bool floatOutput = options.sampleFormat == SampleFormat::F32;
    OpenedStream stream;
    if (!OpenStream(options, floatOutput ? ZELK_SAMPLE_FLOAT : 0, stream)) return false;
    StreamFacts facts;
    bool ok = GatherStreamFacts(stream.handle, floatOutput, options.input, facts);
    const FileFacts file = GatherFileFacts(options.source, stream);
    // Tags of a local file or of the input read into memory; a download's are not read.
    FileTags tags;
    if (ok && !options.source.url && (!options.source.standardInput || stream.memory)) {
        std::string reason;
        if (!ReadFileTags(options.input, stream.memory, stream.memoryLength, tags, reason))
            PrintError(options.input, "warning: " + reason);
        for (const std::string &warning : tags.warnings)
            PrintError(options.input, "warning: " + warning);
    }
    CloseStream(stream);
    if (!ok) return false;
    if (!options.exportCover.empty() &&
        !ExportCover(options.input, tags, options.exportCover, false))
        ok = false;
    const std::string name = options.input == "-" ? "-" : options.input;
    if (options.json) {
        fprintf(stdout, "{\"file\": %s", JsonString(name).c_str());
        if (file.haveSize)
            fprintf(stdout, ", \"size\": %" PRIu64, file.size);
        else
            fputs(", \"size\": null", stdout);
        if (!file.brand.empty())
            fprintf(stdout, ", \"brand\": %s", JsonString(file.brand).c_str());
        else
            fputs(", \"brand\": null", stdout);
        fputs(", ", stdout);
        PrintFactsJson(stdout, facts);
        if (HasTags(tags)) PrintTagsJson(stdout, tags);
        fputs("}\n", stdout);
    } else {
        if (several && !firstBlock) fputs("\n", stdout);
        firstBlock = false;
        fprintf(stdout, "file: %s\n", OneLine(name).c_str());
        if (file.haveSize) fprintf(stdout, "size: %" PRIu64 " bytes\n", file.size);
        if (!file.brand.empty()) fprintf(stdout, "brand: %s\n", OneLine(file.brand).c_str());
        PrintFactsText(stdout, facts);
        PrintTagsText(stdout, tags);
    }
    return ok;
}

// The failure of an input as a JSON line: its messages, without "zelkalac: INPUT: ".
void PrintFailureJson(const std::string &input, const MessageCapture &messages) {
    std::string error;
    for (const std::string &line : messages.lines) {
        if (IsWarningLine(line)) continue;
        error = line;
        if (!error.empty() && error.back() == '\n') error.pop_back();
        const std::string prefix = "zelkalac: " + input + ": ";
        if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
        break;
    }
    fprintf(stdout, "{\"file\": %s, \"error\": %s}\n", JsonString(input).c_str(),
            JsonString(error.empty() ? "failed" : error).c_str());
}

} // namespace

int RunInfo(const Options &options) {
    SetQuiet(options.verbosity == Verbosity::Quiet);
    const bool several = options.inputs.size() > 1;
    bool firstBlock = true, anyFailed = false;
    for (size_t index = 0; index < options.inputs.size(); ++index) {
        const Options one = OptionsForInput(options, index);
        MessageCapture messages;
        CaptureMessages(&messages);
        const bool ok = DescribeInput(one, several, firstBlock);
        CaptureMessages(nullptr);
        fflush(stdout);
        for (const std::string &line : messages.lines)
            WriteStderr(line, StderrText::Line);
        if (!ok) {
            anyFailed = true;
            if (options.json) PrintFailureJson(one.input, messages);
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintError("standard output", std::string("cannot write: ") + strerror(errno));
        return ExitFailure;
    }
    return anyFailed ? ExitFailure : ExitOk;
}
