/*
 * Turns decode reports into the totals and text of a run, and supplies a thread count and the
 * clock for elapsed time. CountInput adds one input at a time to totals the caller owns, and
 * SummaryText formats them once counting is over. Nothing here locks, so the totals must stay with
 * one thread, as in RunTest.
 */
#include "tools/commands/run_summary.h"

#include <inttypes.h>
#include <sched.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

namespace {

// "7.250 s", "1:02.500", "1:00:00.000".
std::string Length(double seconds) {
    char text[64];
    // Rounding comes before the form is chosen, so 59.9996 s becomes 60000 ms and prints as
    // "1:00.000", not "60.000 s".
    const uint64_t millis = static_cast<uint64_t>(seconds * 1000 + 0.5);
    const uint64_t s = millis / 1000 % 60, m = millis / 60000 % 60, h = millis / 3600000;
    if (millis < 60000)
        snprintf(text, sizeof text, "%.3f s", static_cast<double>(millis) / 1000);
    else if (h == 0)
        snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%03" PRIu64, m, s, millis % 1000);
    else
        snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, h, m, s,
                 millis % 1000);
    return text;
}

} // namespace

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // An unreadable affinity mask falls back to one thread.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(std::min<int>(count, kMaxJobs)) : 1;
}

double SummaryClock() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void CountInput(RunTotals &totals, bool ok, const DecodeReport &report) {
    ++totals.files;
    if (!ok) {
        ++totals.failed;
        return;
    }
    // Without a sample rate the input still counts as a file but adds no audio.
    if (report.opened && report.facts.sampleRate) {
        const uint32_t frameBytes = WavBytesPerFrame(report.format);
        // The integer division drops a partial frame: 1764002 bytes at 4 per frame give 441000
        // frames, 10 s at 44100 Hz.
        if (frameBytes)
            totals.seconds +=
                static_cast<double>(report.outputBytes / frameBytes) / report.facts.sampleRate;
    }
}

std::string SummaryText(const RunTotals &totals, double elapsed) {
    char text[160];
    snprintf(text, sizeof text, "%" PRIu64 " file%s, %" PRIu64 " failed, %s of audio, in %.2f s",
             totals.files, totals.files == 1 ? "" : "s", totals.failed,
             Length(totals.seconds).c_str(), elapsed);
    return text;
}

std::string InputFactsText(const DecodeReport &report) {
    char text[160];
    snprintf(text, sizeof text, "%" PRIu32 " Hz, %s, %" PRIu32 "-bit, %s", report.facts.sampleRate,
             ChannelLayoutName(report.facts.channels), report.facts.sourceBits,
             Length(report.facts.seconds).c_str());
    return text;
}
