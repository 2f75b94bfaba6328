// zelkalac decode: each input to its own output, several inputs on several
// threads at once, one long input split across threads (tools/split/split_decode.cpp).
// A failing input is reported on its own line and does not stop the others;
// the exit status is 1 when any input failed.
#include "tools/commands/commands.h"

#include "tools/commands/decode_input.h"
#include "tools/commands/input_workers.h"
#include "tools/commands/run_summary.h"
#include "tools/console/interrupts.h"
#include "tools/console/message_filter.h"
#include "tools/console/messages.h"
#include "tools/console/wait_ticking.h"
#include "tools/output/output_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

uint64_t FileBytes(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                               : 0;
}

// One input of a job of several.
struct Input {
    Options options;    // options.input is this input
    std::string output; // where it is decoded to
    uint64_t bytes = 0; // of the input file, for the job's progress; 0 when unknown (a URL)
    DecodeProgress progress;
    DecodeReport report;
    int status = ExitFailure;
    std::atomic<bool> finished{false};
};

// -v: the input's facts and where it went; --md5: "DIGEST  INPUT" on standard
// output, or on standard error when the audio goes to standard output.
void SayDone(const Input &input) {
    const Options &options = input.options;
    if (input.status != ExitOk) return;
    if (options.verbosity == Verbosity::Verbose && input.report.opened)
        PrintError(options.input, InputFactsText(input.report) + " -> " +
                                      (input.output == "-" ? "standard output" : input.output) +
                                      " (" + SampleFormatName(input.report.format.sample) + ")");
    if (!input.report.md5.empty()) {
        const std::string line = input.report.md5 + "  " + options.input + "\n";
        if (input.output == "-") {
            WriteStderr(line, StderrText::Line);
        } else {
            static std::mutex stdoutLock;
            std::lock_guard<std::mutex> guard(stdoutLock);
            fputs(line.c_str(), stdout);
            fflush(stdout);
        }
    }
}

// The share of the whole job that an input has done, in bytes of the input.
uint64_t DoneBytes(const Input &input) {
    if (input.finished.load()) return input.bytes;
    const uint64_t expected = input.progress.expected.load();
    if (expected == 0) return 0;
    const double fraction =
        static_cast<double>(input.progress.delivered.load()) / static_cast<double>(expected);
    return static_cast<uint64_t>(std::min(1.0, fraction) * static_cast<double>(input.bytes));
}

double AudioSeconds(const std::vector<Input> &inputs) {
    double seconds = 0;
    for (const Input &input : inputs) {
        const uint64_t rate = input.progress.bytesPerSecond.load();
        if (rate) seconds += static_cast<double>(input.progress.delivered.load()) / rate;
    }
    return seconds;
}

// Decodes every input, workers at once, each with up to jobsPerInput threads.
int DecodeAll(const Options &options, std::vector<Input> &inputs, unsigned workers,
              unsigned jobsPerInput) {
    std::atomic<size_t> next{0};
    std::atomic<unsigned> filesDone{0};
    std::atomic<bool> anyFailed{false};
    std::mutex lock;
    std::condition_variable changed;
    auto work = [&](size_t index) {
        Input &input = inputs[index];
        input.status = DecodeInput(input.options, input.output, jobsPerInput, input.progress,
                                   nullptr, &input.report);
        if (input.status != ExitOk) anyFailed.store(true);
        SayDone(input);
        input.finished.store(true);
        filesDone.fetch_add(1);
        { std::lock_guard<std::mutex> guard(lock); }
        changed.notify_all();
    };
    uint64_t totalBytes = 0;
    for (const Input &input : inputs)
        totalBytes += input.bytes;
    ProgressBar bar;
    ProgressStartJob(bar, options.progress, totalBytes, static_cast<uint32_t>(inputs.size()));
    std::vector<std::thread> threads = StartInputWorkers(next, inputs.size(), workers, work);
    auto doneBytes = [&] {
        uint64_t done = 0;
        for (const Input &input : inputs)
            done += DoneBytes(input);
        return done;
    };
    {
        std::unique_lock<std::mutex> guard(lock);
        WaitTicking(
            guard, changed,
            [&] { return filesDone.load() >= inputs.size() || InterruptRequested(); },
            [&] { ProgressUpdateJob(bar, doneBytes(), filesDone.load(), AudioSeconds(inputs)); });
    }
    for (std::thread &thread : threads)
        thread.join();
    ProgressFinishJob(bar, doneBytes(), filesDone.load(), AudioSeconds(inputs), !anyFailed.load());
    return anyFailed.load() ? ExitFailure : ExitOk;
}

} // namespace

int RunDecode(const Options &given) {
    InterruptsStart(); // before any thread, the host's included
    OutputFilesStart();
    SetQuiet(given.verbosity == Verbosity::Quiet);
    Options options = given;
    if (options.verbosity == Verbosity::Quiet) options.progress = Progress::Never;
    const double started = SummaryClock();
    const unsigned jobs = options.jobs ? options.jobs : UsableProcessors();
    std::vector<Input> inputs(options.inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        Input &input = inputs[i];
        input.options = OptionsForInput(options, i);
        input.output = options.output.empty() ? DefaultOutputPath(input.options) : options.output;
        input.bytes = FileBytes(input.options.input);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &in = inputs[i].options.input, &out = inputs[i].output;
        if (out == "-" && isatty(STDOUT_FILENO)) {
            PrintError("", "will not write audio to a terminal; use -o FILE or a pipe");
            return ExitUsage;
        }
        if (out != "-" && !inputs[i].options.source.standardInput &&
            !inputs[i].options.source.url && SameFile(in, out)) {
            PrintError(out, "the output would overwrite the input");
            return ExitUsage;
        }
        for (size_t j = 0; j < i; ++j) {
            if (inputs[j].output == out) {
                PrintError(out, "would be the output of both '" + inputs[j].options.input +
                                    "' and '" + in + "'");
                return ExitUsage;
            }
        }
    }
    if (!options.outDir.empty()) {
        struct stat st;
        if (stat(options.outDir.c_str(), &st) != 0) {
            PrintError(options.outDir, errno == ENOENT
                                           ? "cannot write: no such directory"
                                           : std::string("cannot write: ") + strerror(errno));
            return ExitFailure;
        }
        if (!S_ISDIR(st.st_mode)) {
            PrintError(options.outDir, "cannot write: not a directory");
            return ExitFailure;
        }
    }

    int status;
    if (inputs.size() == 1) {
        ProgressBar bar;
        status = DecodeInput(inputs[0].options, inputs[0].output, jobs, inputs[0].progress, &bar,
                             &inputs[0].report);
        inputs[0].status = status;
        SayDone(inputs[0]);
    } else {
        const unsigned workers = static_cast<unsigned>(std::min<size_t>(jobs, inputs.size()));
        status = DecodeAll(options, inputs, workers, jobs / workers);
        if (options.verbosity != Verbosity::Quiet && !InterruptRequested()) {
            RunTotals totals;
            for (const Input &input : inputs)
                CountInput(totals, input.status == ExitOk, input.report);
            // On standard output, as test prints it: several inputs never write audio there.
            printf("%s\n", SummaryText(totals, SummaryClock() - started).c_str());
            fflush(stdout);
        }
    }
    // Every worker has stopped and removed its output: let the interruption end the program.
    if (InterruptRequested()) InterruptsFinish();
    return status;
}
