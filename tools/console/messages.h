// Error reporting of the tool: one line on standard error, with the host's code.
#pragma once

#include <stdint.h>

#include <string>

// What a host error code means, in words ("not an MPEG-4 file ...").
const char *HostErrorText(int code);

// "zelkalac: SUBJECT: WHAT: <words for code> (error CODE)". WHAT may be empty.
void ReportHostError(const std::string &subject, const std::string &what, int code);

// The same with the system's reason after the words for code:
// "zelkalac: SUBJECT: <words for code>: REASON (error CODE)"; as above when
// reason is empty.
void ReportHostErrorBecause(const std::string &subject, const std::string &what, int code,
                            const std::string &reason);

// "zelkalac: SUBJECT: WORDS (error CODE)": what the tool found out about a
// failure in place of the host's words for code.
void ReportHostErrorInWords(const std::string &subject, const std::string &words, int code);

// What the host says became of the download behind a URL stream (handle), or
// with handle 0 of the last one on this thread, in words for a message: "HTTP
// 404 Not Found", "the download stalled for 10 s after 4096 of 52920 bytes";
// empty when it is running or complete, or there is no download.
std::string DownloadTrouble(uint32_t handle);
// Bytes the download behind a URL stream has received; all ones without one.
uint64_t DownloadReceived(uint32_t handle);

// "zelkalac: SUBJECT: MESSAGE" (SUBJECT may be empty).
void PrintError(const std::string &subject, const std::string &message);

// Standard error carries the messages above and the progress bar, from
// several threads. Everything written there goes through this, whole: a
// message that comes while a bar is on the line first wipes it (on a terminal)
// or ends its line, so that the two never share a line.
enum class StderrText {
    Line,   // a message ending in a newline
    Bar,    // a drawing of the bar, without newline
    BarEnd, // what ends the bar: wiping it or a newline
};
void WriteStderr(const std::string &text, StderrText kind, bool terminal = false);

// Exit statuses.
enum : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };
