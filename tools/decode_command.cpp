#include "tools/commands.h"

#include "tools/channel_map.h"
#include "tools/host_errors.h"
#include "tools/output_file.h"
#include "tools/progress_bar.h"
#include "tools/stream_facts.h"
#include "tools/stream_source.h"
#include "tools/wav_writer.h"

#include "zelk.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Frames asked of the stream per call.
const uint32_t kChunkFrames = 8192;
// How long a download may bring nothing before decode gives up.
const double kStallSeconds = 60;

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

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

// The decode after the stream is made: header, samples, sizes.
int Decode(const Options &options, const std::string &outputPath, uint32_t handle) {
    StreamFacts facts;
    if (!GatherStreamFacts(handle, options.floatOutput, options.input, facts)) return ExitFailure;
    uint64_t start = 0;
    if (options.seek && !SeekStream(options, handle, facts, start)) return ExitFailure;
    const uint64_t expected = facts.decodedBytes > start ? facts.decodedBytes - start : 0;

    const WavFormat format = {facts.sampleRate, facts.channels, options.floatOutput};
    const uint32_t frameBytes = facts.bytesPerFrame;
    if (!options.raw && expected > WavMaxDataBytes(format)) {
        ReportError(options.input, "too long for a WAV file (" + std::to_string(expected) +
                                       " bytes of samples); use --raw");
        return ExitFailure;
    }

    OutputFile out;
    if (!OutputOpen(out, outputPath)) return ExitFailure;
    std::vector<uint8_t> header;
    if (!options.raw) {
        header = WavHeader(format, expected);
        if (!OutputWrite(out, header.data(), header.size())) {
            ReportError(OutputName(out), out.error);
            OutputAbort(out);
            return ExitFailure;
        }
    }
    // A header already written to a pipe cannot be corrected: never write more than it says.
    const bool capped = !options.raw && !OutputSeekable(out);

    ProgressBar bar;
    ProgressStart(bar, options.progress, expected,
                  static_cast<double>(facts.sampleRate) * frameBytes);

    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * frameBytes);
    size_t pending = 0; // bytes of an incomplete frame kept at the front of buffer
    uint64_t delivered = 0;
    double stallStart = -1; // when the stream began bringing nothing; -1 while data comes
    bool failed = false;
    std::string failure; // message, reported after the progress bar is cleared
    std::string failureSubject = options.input; // what the message is about
    int failureCode = -2;                       // host error code for failure, or -2 for none
    for (;;) {
        uint32_t got = ZELK_StreamGetData(handle, buffer.data() + pending,
                                          static_cast<uint32_t>(buffer.size() - pending));
        if (got == UINT32_MAX) {
            failed = true;
            failure = "cannot read the stream";
            failureCode = ZELK_ErrorGetCode();
            break;
        }
        bool ended = ZELK_StreamHasEnded(handle) != 0;
        if (got == 0 && !ended) {
            // A download that has not brought the next packet yet.
            if (stallStart < 0) stallStart = Now();
            if (Now() - stallStart > kStallSeconds) {
                failed = true;
                failure = "no data arrived for " + Seconds(kStallSeconds);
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
        MapToWavOrder(buffer.data(), whole / frameBytes, facts.channels,
                      frameBytes / facts.channels);
        size_t writeBytes = ended && options.raw ? have : whole;
        if (capped && out.written - header.size() + writeBytes > expected)
            writeBytes = static_cast<size_t>(expected - (out.written - header.size()));
        if (writeBytes && !OutputWrite(out, buffer.data(), writeBytes)) {
            failed = true;
            failureSubject = OutputName(out);
            failure = out.error;
            break;
        }
        pending = have - whole;
        if (pending && !ended) memmove(buffer.data(), buffer.data() + whole, pending);
        ProgressUpdate(bar, delivered);
        if (ended) break;
    }
    ProgressFinish(bar, delivered, !failed);

    const uint64_t dataBytes = out.written - header.size();
    if (!failed && delivered < expected) {
        std::string shortBy = "the stream ended after " + std::to_string(delivered) + " of " +
                              std::to_string(expected) + " bytes";
        if (options.keepPartial) {
            ReportError(options.input, "warning: " + shortBy + "; kept what came");
        } else {
            failed = true;
            failure = shortBy;
        }
    } else if (!failed && delivered > expected && capped) {
        failed = true;
        failure = "the stream delivered more than the " + std::to_string(expected) +
                  " bytes written in the WAV header";
    }
    if (!failed && !options.raw && OutputSeekable(out) && dataBytes != expected) {
        if (dataBytes > WavMaxDataBytes(format)) {
            failed = true;
            failure = "too long for a WAV file; use --raw";
        } else {
            std::vector<uint8_t> fixed = WavHeader(format, dataBytes);
            if (!OutputPatch(out, 0, fixed.data(), fixed.size())) {
                failed = true;
                failureSubject = OutputName(out);
                failure = out.error;
            }
        }
    }
    if (failed) {
        if (!failure.empty()) {
            if (failureCode != -2)
                ReportHostError(failureSubject, failure, failureCode);
            else
                ReportError(failureSubject, failure);
        }
        OutputAbort(out);
        return ExitFailure;
    }
    return OutputCommit(out) ? ExitOk : ExitFailure;
}

} // namespace

int RunDecode(const Options &options) {
    const std::string outputPath =
        options.output.empty() ? DefaultOutputPath(options) : options.output;
    if (outputPath == "-" && isatty(STDOUT_FILENO)) {
        ReportError("", "will not write audio to a terminal; use -o FILE or a pipe");
        return ExitUsage;
    }
    if (outputPath != "-" && options.input != "-" && !IsUrl(options.input) &&
        SameFile(options.input, outputPath)) {
        ReportError(outputPath, "the output would overwrite the input");
        return ExitUsage;
    }
    OpenedStream stream;
    if (!OpenStream(options, options.floatOutput ? ZELK_SAMPLE_FLOAT : 0, stream))
        return ExitFailure;
    int status = Decode(options, outputPath, stream.handle);
    CloseStream(stream);
    return status;
}
