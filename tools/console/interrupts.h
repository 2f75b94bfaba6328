// Interruption of decode (SIGINT, SIGTERM, SIGHUP) while several threads work.
//
// The signals are blocked in every thread and taken by one watcher thread of
// their own. On a signal the watcher raises a flag that every worker tests
// between two reads of its stream; the workers stop, free their streams and
// remove their partial outputs, and the main thread tells the watcher when all
// of that is done. The watcher then removes whatever temporary file is still
// registered (all of them, if the workers did not finish within a couple of
// seconds) and ends the program with the signal's own status, as the default
// action would have.
#pragma once

#include <string>

// Blocks the signals and starts the watcher. Call before any other thread is
// started (the host's download threads included), so that they all inherit the mask.
void InterruptsStart();

// A signal has arrived: stop.
bool InterruptRequested();

// Called by the main thread once every worker has stopped and cleaned up after
// an interruption: lets the watcher end the program. Does not return.
[[noreturn]] void InterruptsFinish();

// The temporary outputs that an interruption removes.
void RegisterTempFile(const std::string &path);
void ForgetTempFile(const std::string &path);
// Renames a registered temporary file to its final name and forgets it, with
// the registry locked, so that an interruption never removes a file that is
// becoming the result nor leaves one that is not. Returns rename's result; errno
// is rename's.
// With noReplace, an existing path is left alone and the call fails with EEXIST.
int RenameTempFile(const std::string &temp, const std::string &path, bool noReplace);
