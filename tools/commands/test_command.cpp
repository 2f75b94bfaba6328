// zelkalac test: every input decoded in full and its samples thrown away, as
// flac -t checks a library: several inputs on several threads at once (-j),
// one line per input in input order ("ok", or the failure as decode names
// it), then a summary line. With --md5 each line carries the MD5 of the audio
// as FLAC stores it. The status is 1 when any input failed.
#include "tools/commands/commands.h"

#include "tools/commands/decode_input.h"
#include "tools/commands/input_workers.h"
#include "tools/commands/run_summary.h"
#include "tools/console/interrupts.h"
#include "tools/console/message_filter.h"
#include "tools/console/messages.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Where the samples go: written and forgotten, never a file.
const char kNowhere[] = "/dev/null";

// One input's test.
struct Tested {
    Options options;
    int status = ExitFailure;
    MessageCapture messages; // what its decode said
    DecodeReport report;
    DecodeProgress progress;
};

// The failure in the input's messages, without "zelkalac: INPUT: ".
std::string FailureText(const Tested &tested) {
    for (const std::string &line : tested.messages.lines) {
        if (IsWarningLine(line)) continue;
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::string prefix = "zelkalac: ";
        if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
        const std::string subject = tested.options.input + ": ";
        if (text.compare(0, subject.size(), subject) == 0) text.erase(0, subject.size());
        return text;
    }
    return "failed";
}

// The input's line on standard output; its warnings on standard error.
void PrintResult(const Tested &tested, Verbosity verbosity) {
    const bool ok = tested.status == ExitOk;
    for (const std::string &line : tested.messages.lines)
        if (IsWarningLine(line) && verbosity != Verbosity::Quiet) fputs(line.c_str(), stderr);
    if (ok && verbosity == Verbosity::Quiet) return;
    std::string line = tested.options.input + ": ";
    if (ok) {
        line += "ok";
        if (!tested.report.md5.empty()) line += ", md5 " + tested.report.md5;
        if (verbosity == Verbosity::Verbose && tested.report.opened)
            line += " (" + InputFactsText(tested.report) + ")";
    } else {
        line += "FAILED: " + FailureText(tested);
    }
    printf("%s\n", line.c_str());
    fflush(stdout);
}

} // namespace

int RunTest(const Options &options) {
    InterruptsStart(); // before any thread, the host's included
    SetQuiet(options.verbosity == Verbosity::Quiet);
    const double started = SummaryClock();
    const unsigned jobs = options.jobs ? options.jobs : UsableProcessors();
    std::vector<std::unique_ptr<Tested>> inputs;
    for (size_t index = 0; index < options.inputs.size(); ++index) {
        inputs.push_back(std::make_unique<Tested>());
        Options &one = inputs.back()->options;
        one = OptionsForInput(options, index);
        one.noTags = true;
        one.raw = true;
        one.sampleFormat = SampleFormat::Default;
        one.progress = Progress::Never;
        one.preserveModtime = false;
    }
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(jobs, inputs.size()));
    const unsigned jobsPerInput = std::max(1u, jobs / std::max(1u, workers));
    std::atomic<size_t> next{0};
    std::vector<bool> finished(inputs.size(), false);
    std::mutex lock;
    std::condition_variable changed;
    auto work = [&](size_t index) {
        Tested &tested = *inputs[index];
        CaptureMessages(&tested.messages);
        tested.status = DecodeInput(tested.options, kNowhere, jobsPerInput, tested.progress,
                                    nullptr, &tested.report);
        CaptureMessages(nullptr);
        std::lock_guard<std::mutex> guard(lock);
        finished[index] = true;
        changed.notify_all();
    };
    std::vector<std::thread> threads = StartInputWorkers(next, inputs.size(), workers, work);
    RunTotals totals;
    // The lines in input order, each as soon as it and every one before it is done.
    for (size_t index = 0; index < inputs.size(); ++index) {
        {
            std::unique_lock<std::mutex> guard(lock);
            while (!finished[index] && !InterruptRequested())
                changed.wait_for(guard, std::chrono::milliseconds(100));
            if (!finished[index]) break;
        }
        const Tested &tested = *inputs[index];
        PrintResult(tested, options.verbosity);
        CountInput(totals, tested.status == ExitOk, tested.report);
    }
    for (std::thread &thread : threads)
        thread.join();
    if (InterruptRequested()) InterruptsFinish();
    if (options.verbosity != Verbosity::Quiet) {
        printf("%s\n", SummaryText(totals, SummaryClock() - started).c_str());
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintError("standard output", std::string("cannot write: ") + strerror(errno));
        return ExitFailure;
    }
    return totals.failed ? ExitFailure : ExitOk;
}
