// What becomes of a message line before it reaches standard error: -q drops
// warnings and notes, and zelkalac test keeps each input's lines to print them
// with the input's result, in input order.
#pragma once

#include <string>
#include <vector>

// Lines kept on one thread while the capture is set there.
struct MessageCapture {
    std::vector<std::string> lines; // as they would have been written, newline included
};

// Sets (or with null, ends) the capture of the calling thread.
void CaptureMessages(MessageCapture *capture);

// -q: warnings and notes are not written (errors still are). Set before any thread starts.
void SetQuiet(bool quiet);
bool Quiet();

// Whether the line is a warning or a note ("zelkalac: X: warning: ...").
bool IsWarningLine(const std::string &line);

// Called for every message line: true when it was kept or dropped and must
// not be written.
bool FilterMessage(const std::string &line);
