/*
 * Keeps a decode's first failure for one later report, and passes its byte count to the shared
 * counter and the input's own bar.
 */
#include "tools/job/decode_job.h"

#include "tools/console/messages.h"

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
        PrintError(subject, message);
}

void Tick(DecodeJob &job, uint64_t delivered) {
    // Relaxed order will do: the count is a total that stands alone.
    job.progress->delivered.store(delivered, std::memory_order_relaxed);
    if (job.bar) ProgressUpdate(*job.bar, delivered);
}

std::string OutputName(const OutputFile &out) {
    return out.path == "-" ? "standard output" : out.path;
}
