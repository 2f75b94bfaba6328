/*
 * Decides for each message line whether it is stored in the calling thread's capture, dropped, or
 * left to be written; the capture is tested first, so it receives warnings even under -q.
 */
#include "tools/console/message_filter.h"

namespace {

thread_local MessageCapture *tCapture = nullptr;
bool gQuiet = false;

} // namespace

void CaptureMessages(MessageCapture *capture) {
    tCapture = capture;
}

void SetQuiet(bool quiet) {
    gQuiet = quiet;
}

bool Quiet() {
    return gQuiet;
}

bool IsWarningLine(const std::string &line) {
    return line.find(": warning: ") != std::string::npos ||
           line.find(": note: ") != std::string::npos;
}

bool FilterMessage(const std::string &line) {
    if (tCapture) {
        tCapture->lines.push_back(line);
        return true;
    }
    return gQuiet && IsWarningLine(line);
}
