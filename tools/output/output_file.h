// Where decode writes: standard output, a device or pipe named on the command
// line, or a regular file. A regular file is written under a temporary name
// beside it and renamed into place only once everything has been written, so
// that a failed or interrupted decode never leaves a partial file behind under
// the output's name. The temporary name is registered with the interruption
// watcher (tools/console/interrupts.h) while it exists.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

struct OutputFile {
    std::string path;     // the name the user gave ("-" for standard output)
    std::string target;   // the file that is replaced: path, or what a symbolic link path names
    bool replace = false; // an existing file under target may be replaced (--force)
    std::string tempPath; // the temporary file beside path; empty when writing directly
    int fd = -1;          // open descriptor; -1 when closed
    bool ownsFd = false;  // fd was opened here (not standard output)
    uint64_t written = 0; // bytes written through OutputWrite
    std::string error;    // why the last OutputWrite or OutputPatch failed
};

// Reads what every output needs from the process (the file mode creation
// mask) once, before any thread starts: reading the mask means setting it.
void OutputFilesStart();

// True when path names a regular file, or a symbolic link to one or to
// nothing: what decode does not replace without --force. Devices and named
// pipes are written to, not replaced.
bool OutputExists(const std::string &path);

// Opens the output. replace: an existing file may be replaced, and the new
// one gets its mode (and owner and group where the process may set them);
// through a symbolic link, the file it points to is replaced and the link
// stays, and a link that leads nowhere (a loop, too many links) is refused.
// On failure reports one line and returns false.
bool OutputOpen(OutputFile &out, const std::string &path, bool replace);

// Appends bytes. On failure sets error (not reported, so that the caller can
// clear its progress bar first) and returns false.
bool OutputWrite(OutputFile &out, const void *data, size_t length);

// True when the output can be rewritten in place (a regular file under a temporary name).
bool OutputSeekable(const OutputFile &out);

// Overwrites bytes at offset (the header's sizes once the real length is
// known). Fails like OutputWrite.
bool OutputPatch(OutputFile &out, uint64_t offset, const void *data, size_t length);

// Writes bytes at offset of a seekable output; several threads may do so at
// once, at different places. Touches nothing in out; on failure sets error.
bool OutputWriteAt(const OutputFile &out, uint64_t offset, const void *data, size_t length,
                   std::string &error);

// Cuts a seekable output to size bytes and writes on from there.
bool OutputRewind(OutputFile &out, uint64_t size);

// Flushes, closes and moves the temporary file to its name. Reports failures.
bool OutputCommit(OutputFile &out);

// Closes and removes the temporary file; nothing is left under the output's name.
void OutputAbort(OutputFile &out);
