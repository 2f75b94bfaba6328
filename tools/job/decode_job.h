// One input's decode, shared by the decode on one thread and the decode of one
// input split into ranges read by several threads: the failure record, the
// progress counters that another thread reads, and the job itself (stream,
// output, header).
#pragma once

#include "tools/cli/cli_args.h"
#include "tools/job/progress_bar.h"
#include "tools/output/audio_digest.h"
#include "tools/output/output_file.h"
#include "tools/output/wav_writer.h"
#include "tools/source/stream_facts.h"
#include "tools/source/stream_source.h"
#include "tools/tags/file_tags.h"

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

// Frames asked of a stream per call.
const uint32_t kChunkFrames = 8192;

// Why a decode failed: one line on standard error, reported once the progress
// bar is off the line. The first failure set is the one reported.
struct Failure {
    static const int kNoHostCode = -2;
    bool failed = false;
    std::string subject;        // what the line is about: the input or the output
    std::string message;        // empty: nothing to report (interrupted)
    int hostCode = kNoHostCode; // the host's error code to quote, or kNoHostCode

    void Set(const std::string &what, const std::string &text, int code = kNoHostCode);
    // Prints the line, if there is one.
    void Report() const;
};

// The progress of one input, written by the threads that decode it and read
// by the one that draws the bar of a job of several inputs.
struct DecodeProgress {
    std::atomic<uint64_t> delivered{0};      // bytes of output decoded so far
    std::atomic<uint64_t> expected{0};       // bytes the stream announces; 0 until open
    std::atomic<uint64_t> bytesPerSecond{0}; // output bytes per second of audio; 0 until open
};

// What a finished decode tells its caller (verbose lines, --md5, test's summary).
struct DecodeReport {
    bool opened = false;      // the stream was made and facts hold its facts
    StreamFacts facts;        // of the stream
    WavFormat format = {};    // of the output
    uint64_t outputBytes = 0; // bytes of samples written
    std::string md5;          // --md5: the digest of the samples written; empty when none
};

// A decode under way.
struct DecodeJob {
    const Options &options;   // options.input is this job's input
    StreamFacts facts;        // of the stream, for the output format
    uint32_t streamFlags = 0; // ZELK_SAMPLE_FLOAT or 0: how every stream of the input is made
    bool convert = false;     // float stream written as integers (s24, s32, or s16 of a download)
    bool exact = true;        // every converted value must be exact (sources of up to 24 bits)
    uint64_t start = 0;       // byte position of the stream where reading begins: a packet's start
    uint64_t cutStart = 0;    // byte position of the first frame written (--start), >= start
    uint64_t cutEnd =
        UINT64_MAX;           // byte position after the last frame written (--end); all ones: none
    bool limited = false;     // --end: nothing is read past cutEnd
    uint64_t expected = 0;    // stream bytes from start to the announced end, or to cutEnd
    uint64_t expectedOut = 0; // bytes of samples the output announces
    WavFormat format = {};    // of the output
    std::vector<WavInfoTag> tags; // the LIST/INFO entries of the WAV
    std::vector<uint8_t> id3;     // the body of the WAV's "id3 " chunk; empty: none
    bool rf64 = false;            // the header is RF64: chosen up front from expectedOut
    OutputFile out;               // where the bytes go
    std::vector<uint8_t> header;  // the WAV header at offset 0; empty with --raw
    bool capped = false;          // a header on a pipe: never write more than it announces
    DecodeProgress *progress;     // never null
    ProgressBar *bar;             // this input's own bar, drawn by this thread; null when none
    Failure failure;
    // --md5: every sample written is added to it; null: no digest.
    AudioDigest *digest = nullptr;

    DecodeJob(const Options &o, DecodeProgress *p, ProgressBar *b)
        : options(o), progress(p), bar(b) {}
};

// Bytes of output samples for the stream's bytes from cutStart to pos (0
// before cutStart); pos lies on a sample.
inline uint64_t OutputOffset(const DecodeJob &job, uint64_t pos) {
    if (pos <= job.cutStart) return 0;
    const uint64_t bytes = pos - job.cutStart;
    if (!job.convert) return bytes;
    return bytes / 4 * SampleFormatBytes(job.format.sample);
}

// Publishes delivered, and redraws this input's bar when it has one.
void Tick(DecodeJob &job, uint64_t delivered);

// The output's name in messages.
std::string OutputName(const OutputFile &out);
