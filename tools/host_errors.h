// Error reporting of the tool: one line on standard error, with the host's code.
#pragma once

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
