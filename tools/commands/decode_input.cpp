// One input decoded to one output: the stream is opened, moved to --seek,
// read (on one thread, or split across several) and the output is checked
// against the stream's length, its header corrected, and committed or removed.
#include "tools/commands/decode_input.h"

#include "tools/console/messages.h"
#include "tools/source/modification_time.h"
#include "tools/split/read_in_order.h"
#include "tools/split/split_decode.h"

#include "zelk.h"

#include <math.h>
#include <algorithm>
#include <stdio.h>

namespace {

std::string Seconds(double seconds) {
    char text[64];
    snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string SecondsAt(uint64_t frames, uint32_t rate) {
    char text[64];
    snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

// Moves the stream to the packet that holds the requested time; start gets the
// byte position the stream reports it reached.
bool SeekStream(const Options &options, uint32_t handle, const StreamFacts &facts,
                uint64_t &start) {
    const std::string what = "cannot seek to " + Seconds(options.seekSeconds);
    long double frame = floorl(static_cast<long double>(options.seekSeconds) * facts.sampleRate);
    // Past any length a stream can have: let the stream refuse it like any other
    // position beyond its end.
    const long double limit = static_cast<long double>(UINT64_MAX / 2 / facts.bytesPerFrame);
    uint64_t position =
        (frame < limit ? static_cast<uint64_t>(frame) : UINT64_MAX / 2 / facts.bytesPerFrame) *
        facts.bytesPerFrame;
    uint64_t reached = ZELK_StreamSetPosition(handle, position, 0);
    if (reached == UINT64_MAX) {
        std::string detail = what;
        if (position >= facts.decodedBytes) {
            char length[64];
            snprintf(length, sizeof length, " (the stream lasts %.3f s)", facts.seconds);
            detail += length;
        }
        ReportHostError(options.input, detail, ZELK_ErrorGetCode());
        return false;
    }
    start = reached;
    return true;
}

// --start and --end: the stream is moved to the packet that holds the first
// frame, and the frames before it in that packet are dropped as they are read.
bool PlaceRange(DecodeJob &job, uint32_t handle) {
    const Options &options = job.options;
    const StreamFacts &facts = job.facts;
    const std::string lasts = "the stream lasts " + SecondsAt(facts.frames, facts.sampleRate) +
                              ", " + std::to_string(facts.frames) + " samples";
    uint64_t first = job.cutStart / facts.bytesPerFrame; // after --seek: the packet's start
    if (options.start.set) {
        first = FrameAt(options.start, facts.sampleRate);
        if (first >= facts.frames) {
            PrintError(options.input, "cannot start at " + options.start.text + " (" + lasts + ")");
            return false;
        }
        const uint64_t position = first * facts.bytesPerFrame;
        if (first > 0) {
            const uint64_t reached = ZELK_StreamSetPosition(handle, position, 0);
            if (reached == UINT64_MAX || reached > position) {
                ReportHostError(options.input, "cannot seek to " + options.start.text,
                                ZELK_ErrorGetCode());
                return false;
            }
            job.start = reached;
        }
        job.cutStart = position;
    }
    if (options.end.set) {
        const uint64_t last = EndFrameAt(options.end, facts.sampleRate, facts.frames);
        if (last > facts.frames) {
            PrintError(options.input,
                       "cannot end at " + options.end.text + ": past the end (" + lasts + ")");
            return false;
        }
        if (last <= first) {
            PrintError(options.input, "--end " + options.end.text + " is not after the start (" +
                                          SecondsAt(first, facts.sampleRate) + ")");
            return false;
        }
        job.cutEnd = last * facts.bytesPerFrame;
        job.limited = true;
    }
    return true;
}

// Makes the stream anew with flags (the format needs the other kind of
// samples). The input's memory block, when it has one, moves to the new stream.
bool ReopenStream(const Options &options, uint32_t flags, OpenedStream &stream) {
    OpenedStream copy;
    if (!OpenStreamCopy(options, flags, stream, copy)) return false;
    if (copy.memoryBorrowed) {
        copy.memoryBorrowed = false;
        stream.memoryBorrowed = true;
    }
    CloseStream(stream);
    stream = copy;
    return true;
}

// Chooses the output's sample format from the options and the source, and
// makes sure the stream delivers what it is made from.
bool ChooseFormat(DecodeJob &job, OpenedStream &stream) {
    const Options &options = job.options;
    if (!GatherStreamFacts(stream.handle, job.streamFlags != 0, options.input, job.facts))
        return false;
    SampleFormat sample = options.sampleFormat;
    if (sample == SampleFormat::Default) sample = DefaultSampleFormat(job.facts.sourceBits);
    const uint32_t wanted = StreamIsFloatFor(sample) ? ZELK_SAMPLE_FLOAT : 0;
    const Source source = options.source.kind;
    const bool remakeable =
        source == Source::Path || source == Source::Memory || source == Source::Procs;
    if (wanted != job.streamFlags && (wanted != 0 || remakeable)) {
        if (!ReopenStream(options, wanted, stream)) {
            PrintError(options.input, "cannot make the stream again for " +
                                          std::string(SampleFormatName(sample)) + " samples");
            return false;
        }
        job.streamFlags = wanted;
        if (!GatherStreamFacts(stream.handle, job.streamFlags != 0, options.input, job.facts))
            return false;
    }
    // A float stream written as integers: s24 and s32, or s16 of a stream
    // made only once (a download, the host's own path).
    job.convert = job.streamFlags != 0 && sample != SampleFormat::F32;
    job.exact = job.facts.sourceBits <= 24;
    if (!job.exact && sample != SampleFormat::S16)
        PrintError(options.input, "note: the source has " + std::to_string(job.facts.sourceBits) +
                                      "-bit samples, of which the plug-in delivers 24 "
                                      "significant bits; writing " +
                                      SampleFormatName(sample));
    job.format = {job.facts.sampleRate, job.facts.channels, sample};
    return true;
}

// The tags for the WAV's LIST/INFO and "id3 " chunks, from a local file or
// the input read into memory; a download's are not read. Tags that cannot be
// read are a warning. --export-cover reads them even for raw output.
void GatherTags(DecodeJob &job, const OpenedStream &stream) {
    const Options &options = job.options;
    const bool forWav = !options.raw && !options.noTags;
    if ((!forWav && options.exportCover.empty()) || options.source.url) return;
    if (options.source.standardInput && !stream.memory) return;
    FileTags tags;
    std::string reason;
    if (!ReadFileTags(options.input, stream.memory, stream.memoryLength, tags, reason)) {
        PrintError(options.input, "warning: " + reason + (forWav ? "; the WAV has none" : ""));
        return;
    }
    for (const std::string &warning : tags.warnings)
        PrintError(options.input, "warning: " + warning);
    // The audio does not depend on it: a cover that cannot be exported is a warning.
    if (!options.exportCover.empty()) ExportCover(options.input, tags, options.exportCover, true);
    if (!forWav) return;
    job.tags = WavInfoTags(tags);
    if (HasTags(tags)) RenderId3(tags, !options.noCover, job.id3);
}

// Where the output stopped, for the message of a stream that ended early.
std::string WhereItStopped(const DecodeJob &job, uint64_t delivered, uint64_t dataBytes) {
    const uint64_t frames = (job.start + delivered) / job.facts.bytesPerFrame;
    return "packets did not decode or the file ends early; the output stops at byte " +
           std::to_string(job.header.size() + dataBytes) + " (" +
           SecondsAt(frames, job.facts.sampleRate) + " of the stream, which announces " +
           SecondsAt(job.facts.frames, job.facts.sampleRate) + ")";
}

// Compares what was read with the stream's length, corrects the header of a
// regular file, and commits the output, or removes it on failure.
// trouble: what became of the input's download, empty when none or complete.
int FinishOutput(DecodeJob &job, uint64_t delivered, uint64_t dataBytes,
                 const std::string &trouble) {
    const Options &options = job.options;
    Failure &failure = job.failure;
    OutputFile &out = job.out;
    if (!failure.failed && delivered < job.expected) {
        std::string shortBy = "the stream ended after " + std::to_string(delivered) + " of " +
                              std::to_string(job.expected) +
                              " bytes: " + WhereItStopped(job, delivered, dataBytes);
        if (!trouble.empty()) shortBy += "; " + trouble;
        if (options.keepPartial)
            PrintError(options.input, "warning: " + shortBy + "; kept what came");
        else
            failure.Set(options.input, shortBy);
    } else if (!failure.failed && delivered > job.expected && job.capped) {
        failure.Set(options.input, "the stream delivered more than the " +
                                       std::to_string(job.expected) +
                                       " bytes written in the WAV header");
    }
    if (!failure.failed && !options.raw && OutputSeekable(out) && dataBytes != job.expectedOut) {
        if (!job.rf64 && dataBytes > WavMaxDataBytes(job.format, job.tags, job.id3)) {
            failure.Set(options.input, "longer than its header announced, and too long for "
                                       "a RIFF WAV file; use --raw");
        } else {
            std::vector<uint8_t> fixed =
                WavHeader(job.format, job.tags, dataBytes, job.rf64, job.id3);
            if (!OutputPatch(out, 0, fixed.data(), fixed.size()))
                failure.Set(OutputName(out), out.error);
        }
    }
    if (failure.failed) {
        failure.Report();
        OutputAbort(out);
        return ExitFailure;
    }
    return OutputCommit(out) ? ExitOk : ExitFailure;
}

// The decode after the stream is made: header, samples, sizes.
int Decode(DecodeJob &job, OpenedStream &stream, const std::string &outputPath, unsigned jobs,
           DecodeReport *report) {
    const Options &options = job.options;
    if (!ChooseFormat(job, stream)) return ExitFailure;
    if (report) {
        report->opened = true;
        report->facts = job.facts;
        report->format = job.format;
    }
    // The digest needs the samples in order: it turns the split read off.
    AudioDigest digest;
    if (options.md5) {
        std::string why;
        if (AudioDigestStart(digest, job.facts.sourceBits, job.format.sample, why))
            job.digest = &digest;
        else
            PrintError(options.input, "warning: " + why);
    }
    const uint32_t handle = stream.handle;
    const StreamFacts &facts = job.facts;
    if (options.seek) {
        if (!SeekStream(options, handle, facts, job.start)) return ExitFailure;
        job.cutStart = job.start;
    }
    if (!PlaceRange(job, handle)) return ExitFailure;
    const uint64_t end = job.limited ? job.cutEnd : facts.decodedBytes;
    job.expected = end > job.start ? end - job.start : 0;
    job.expectedOut = OutputOffset(job, end);
    GatherTags(job, stream);
    job.rf64 = !options.raw && job.expectedOut > WavMaxDataBytes(job.format, job.tags, job.id3);

    OutputFile &out = job.out;
    if (!OutputOpen(out, outputPath, options.force)) return ExitFailure;
    if (!options.raw) {
        job.header = WavHeader(job.format, job.tags, job.expectedOut, job.rf64, job.id3);
        if (!OutputWrite(out, job.header.data(), job.header.size())) {
            PrintError(OutputName(out), out.error);
            OutputAbort(out);
            return ExitFailure;
        }
    }
    // A header already written to a pipe cannot be corrected: never write more than it says.
    job.capped = !options.raw && !OutputSeekable(out);

    const double bytesPerSecond = static_cast<double>(facts.sampleRate) * facts.bytesPerFrame;
    job.progress->expected.store(job.expected);
    job.progress->bytesPerSecond.store(static_cast<uint64_t>(bytesPerSecond));
    if (job.bar) ProgressStart(*job.bar, options.progress, job.expected, bytesPerSecond);

    uint64_t delivered = 0, dataBytes = 0;
    if (!job.digest && WorthSplitting(job, jobs)) {
        SplitDecode(job, stream, jobs, delivered, dataBytes);
    } else {
        ReadRest(job, handle, delivered);
        dataBytes = out.written - job.header.size();
    }
    if (job.bar) ProgressFinish(*job.bar, delivered, !job.failure.failed);
    const int status = FinishOutput(job, delivered, dataBytes, DownloadTrouble(handle));
    if (status == ExitOk && report) {
        report->outputBytes = dataBytes;
        if (job.digest) report->md5 = AudioDigestHex(digest);
    }
    if (status == ExitOk && options.preserveModtime)
        KeepModificationTime(options.source, outputPath);
    return status;
}

} // namespace

int DecodeInput(const Options &options, const std::string &outputPath, unsigned jobs,
                DecodeProgress &progress, ProgressBar *bar, DecodeReport *report) {
    if (outputPath != "-" && !options.force && OutputExists(outputPath)) {
        PrintError(outputPath, "already exists; use -f (--force) to replace it");
        return ExitFailure;
    }
    DecodeJob job(options, &progress, bar);
    // The stream is made as the format needs it; for the source's depth, as
    // 16-bit first and again as float when the source has more bits, except
    // for a stream made only once (a download, the host's own path): float.
    const Source source = options.source.kind;
    job.streamFlags =
        options.sampleFormat == SampleFormat::Default
            ? (source == Source::Url || source == Source::Host ? ZELK_SAMPLE_FLOAT : 0)
            : (StreamIsFloatFor(options.sampleFormat) ? ZELK_SAMPLE_FLOAT : 0);
    OpenedStream stream;
    if (!OpenStream(options, job.streamFlags, stream)) return ExitFailure;
    int status = Decode(job, stream, outputPath, jobs, report);
    CloseStream(stream);
    return status;
}
