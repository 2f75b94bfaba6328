// Making a host stream from the input in each of the ways an application can:
// a path, a memory block, application file procedures, a URL, or the host's
// own creation path with the plug-in loaded through ZELK_PluginLoad.
#pragma once

#include "tools/cli/cli_args.h"

#include <stddef.h>
#include <stdint.h>
#include <string>

struct ProcsFile;

// A stream and everything the tool keeps alive for it.
struct OpenedStream {
    uint32_t handle = 0;             // host stream handle; 0 when none
    uint32_t plugin = 0;             // plug-in loaded by the host for --source host; 0 when none
    unsigned char *memory = nullptr; // the input's bytes for --source memory; read by the host
    size_t memoryLength = 0;         // bytes in memory
    bool memoryBorrowed = false;     // memory belongs to another OpenedStream: not freed here
    ProcsFile *procs = nullptr;      // the file behind --source procs
};

// Creates the stream with the given host stream flags (ZELK_SAMPLE_FLOAT or 0).
// On failure reports one line on standard error, releases what it made and
// returns false.
bool OpenStream(const Options &options, uint32_t flags, OpenedStream &stream);

// Another stream on the same input as first (made with OpenStream and still
// open), for reading another part of it on another thread: a new stream by
// path or over new file procedures, or over first's memory block, which is
// read only once. Reports nothing; false when it cannot be made.
bool OpenStreamCopy(const Options &options, uint32_t flags, const OpenedStream &first,
                    OpenedStream &copy);

// Frees the stream, then what was kept for it. Safe on a partly made stream.
void CloseStream(OpenedStream &stream);

// The plug-in that --source host loads: --plugin, else $ZELKALAC_PLUGIN, else
// libzelkalac.so beside the program, else the copy this program is linked with.
std::string FindPluginPath(const Options &options);
