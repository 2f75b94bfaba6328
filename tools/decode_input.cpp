// One input decoded to one output: the stream is opened, moved to --seek,
// read (on one thread, or split across several) and the output is checked
// against the stream's length, its header corrected, and committed or removed.
#include "tools/decode_job.h"

#include "tools/channel_map.h"
#include "tools/host_errors.h"
#include "tools/interrupts.h"
#include "tools/movie_fragments.h"

#include "zelk.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// How long a download may bring nothing before decode gives up.
const double kStallSeconds = 60;

std::string Seconds(double seconds) {
    char text[64];
    snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

void SleepBriefly() {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string OutputName(const OutputFile &out) {
    return out.path == "-" ? "standard output" : out.path;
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

// Compares what was read with the stream's length, corrects the header of a
// regular file, and commits the output, or removes it on failure.
int FinishOutput(DecodeJob &job, uint64_t delivered, uint64_t dataBytes) {
    const Options &options = job.options;
    Failure &failure = job.failure;
    OutputFile &out = job.out;
    if (!failure.failed && delivered < job.expected) {
        std::string shortBy = "the stream ended after " + std::to_string(delivered) + " of " +
                              std::to_string(job.expected) + " bytes";
        if (options.keepPartial)
            ReportError(options.input, "warning: " + shortBy + "; kept what came");
        else
            failure.Set(options.input, shortBy);
    } else if (!failure.failed && delivered > job.expected && job.capped) {
        failure.Set(options.input, "the stream delivered more than the " +
                                       std::to_string(job.expected) +
                                       " bytes written in the WAV header");
    }
    if (!failure.failed && !options.raw && OutputSeekable(out) && dataBytes != job.expected) {
        if (dataBytes > WavMaxDataBytes(job.format)) {
            failure.Set(options.input, "too long for a WAV file; use --raw");
        } else {
            std::vector<uint8_t> fixed = WavHeader(job.format, dataBytes);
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
int Decode(DecodeJob &job, OpenedStream &stream, const std::string &outputPath, unsigned jobs) {
    const Options &options = job.options;
    const uint32_t handle = stream.handle;
    if (!GatherStreamFacts(handle, options.floatOutput, options.input, job.facts))
        return ExitFailure;
    const StreamFacts &facts = job.facts;
    // An empty track plays as one; a file whose audio is in fragments does not.
    if (facts.frames == 0 && InputHasMovieFragments(options.input, stream)) {
        ReportError(options.input, "movie fragments are not supported");
        return ExitFailure;
    }
    if (options.seek && !SeekStream(options, handle, facts, job.start)) return ExitFailure;
    job.expected = facts.decodedBytes > job.start ? facts.decodedBytes - job.start : 0;
    job.format = {facts.sampleRate, facts.channels, options.floatOutput};
    if (!options.raw && job.expected > WavMaxDataBytes(job.format)) {
        ReportError(options.input, "too long for a WAV file (" + std::to_string(job.expected) +
                                       " bytes of samples); use --raw");
        return ExitFailure;
    }

    OutputFile &out = job.out;
    if (!OutputOpen(out, outputPath)) return ExitFailure;
    if (!options.raw) {
        job.header = WavHeader(job.format, job.expected);
        if (!OutputWrite(out, job.header.data(), job.header.size())) {
            ReportError(OutputName(out), out.error);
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
    if (WorthSplitting(job, jobs)) {
        SplitDecode(job, stream, jobs, delivered, dataBytes);
    } else {
        ReadRest(job, handle, delivered);
        dataBytes = out.written - job.header.size();
    }
    if (job.bar) ProgressFinish(*job.bar, delivered, !job.failure.failed);
    return FinishOutput(job, delivered, dataBytes);
}

} // namespace

void Failure::Set(const std::string &what, const std::string &text, int code) {
    if (failed) return;
    failed = true;
    subject = what;
    message = text;
    hostCode = code;
}

void Failure::Report() const {
    if (!failed || message.empty()) return;
    if (hostCode != kNoHostCode)
        ReportHostError(subject, message, hostCode);
    else
        ReportError(subject, message);
}

void Tick(DecodeJob &job, uint64_t delivered) {
    job.progress->delivered.store(delivered, std::memory_order_relaxed);
    if (job.bar) ProgressUpdate(*job.bar, delivered);
}

void ReadRest(DecodeJob &job, uint32_t handle, uint64_t &delivered) {
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    const uint64_t headerBytes = job.header.size();
    OutputFile &out = job.out;
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * frameBytes);
    size_t pending = 0;     // bytes of an incomplete frame kept at the front of buffer
    double stallStart = -1; // when the stream began bringing nothing; -1 while data comes
    for (;;) {
        if (InterruptRequested()) {
            job.failure.Set(job.options.input, "");
            break;
        }
        uint32_t got = ZELK_StreamGetData(handle, buffer.data() + pending,
                                          static_cast<uint32_t>(buffer.size() - pending));
        if (got == UINT32_MAX) {
            job.failure.Set(job.options.input, "cannot read the stream", ZELK_ErrorGetCode());
            break;
        }
        bool ended = ZELK_StreamHasEnded(handle) != 0;
        if (got == 0 && !ended) {
            // A download that has not brought the next packet yet.
            if (stallStart < 0) stallStart = Now();
            if (Now() - stallStart > kStallSeconds) {
                job.failure.Set(job.options.input, "no data arrived for " + Seconds(kStallSeconds));
                break;
            }
            SleepBriefly();
            continue;
        }
        stallStart = -1;
        delivered += got;
        // The stream may stop inside a frame: only whole frames are put into
        // the mask's order and written; the rest waits at the front of the
        // buffer for the remainder of its frame. A raw stream that ends inside
        // a frame keeps those last samples as they came.
        size_t have = pending + got;
        size_t whole = have - have % frameBytes;
        MapToWavOrder(buffer.data(), whole / frameBytes, job.facts.channels,
                      frameBytes / job.facts.channels);
        size_t writeBytes = ended && job.options.raw ? have : whole;
        const uint64_t written = out.written - headerBytes;
        if (job.capped && written + writeBytes > job.expected)
            writeBytes = static_cast<size_t>(job.expected - written);
        if (writeBytes && !OutputWrite(out, buffer.data(), writeBytes)) {
            job.failure.Set(OutputName(out), out.error);
            break;
        }
        pending = have - whole;
        if (pending && !ended) memmove(buffer.data(), buffer.data() + whole, pending);
        Tick(job, delivered);
        if (ended) break;
    }
}

int DecodeInput(const Options &options, const std::string &outputPath, unsigned jobs,
                DecodeProgress &progress, ProgressBar *bar) {
    OpenedStream stream;
    if (!OpenStream(options, options.floatOutput ? ZELK_SAMPLE_FLOAT : 0, stream))
        return ExitFailure;
    DecodeJob job(options, &progress, bar);
    int status = Decode(job, stream, outputPath, jobs);
    CloseStream(stream);
    return status;
}
