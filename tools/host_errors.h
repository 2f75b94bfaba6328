// Error reporting of the tool: one line on standard error, with the host's code.
#pragma once

#include <string>

// What a host error code means, in words ("not an MPEG-4 file ...").
const char *HostErrorText(int code);

// "zelkalac: SUBJECT: WHAT: <words for code> (error CODE)". WHAT may be empty.
void ReportHostError(const std::string &subject, const std::string &what, int code);

// "zelkalac: SUBJECT: MESSAGE" (SUBJECT may be empty).
void ReportError(const std::string &subject, const std::string &message);

// Exit statuses.
enum : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };
