// The host's file layer, inside the library: one file record per open file,
// reached through an opaque handle, over a source that supplies the bytes.
//
// A source is a small table of operations plus a state pointer of its own.
// The file layer keeps the read position, the counters and the test controls;
// the source only moves bytes. Every operation is called with the file's own
// lock held, so one file's operations never overlap; a source whose bytes are
// written by another thread (a download) must guard its state against that
// thread itself, and should not block in `length`, `available`, `receiving`
// or `flags`.
//
// What a source must provide:
//   read       reads up to `length` bytes at its read position into `buffer`,
//              advances the position and returns the count; never more than
//              `length`; 0 at the end, on failure, or (a progressive source)
//              when nothing more has arrived. It may block while waiting for
//              data, or return short at once; the feed source never blocks.
//   seek       moves the read position to `position` bytes from the start of
//              the data; non-zero on success. Null when the source cannot
//              seek at all. A failed seek must leave the position unchanged.
//   length     total length in bytes; all ones when not known (yet).
//   available  end of the data received so far, as a position; all ones for
//              a source that does not arrive progressively.
//   receiving  non-zero while data is still arriving.
//   flags      ZELK_FILE_PROGRESSIVE for a source that arrives progressively,
//              else 0 (the file layer adds the open flags' ZELK_FILE_RESTRATE).
//   close      releases the state; called exactly once, when the file closes.
// Only `read` and `close` are required; a null `length`, `available`,
// `receiving` or `flags` answers all ones, all ones, 0 and 0.
#pragma once

#include "zelk.h"

#include <stdint.h>

struct HostFileSource {
    uint32_t (*read)(void *state, void *buffer, uint32_t length);
    int (*seek)(void *state, uint64_t position);
    uint64_t (*length)(void *state);
    uint64_t (*available)(void *state);
    int (*receiving)(void *state);
    uint32_t (*flags)(void *state);
    void (*close)(void *state);
};

// Makes an open file over a source. `openFlags` are the flags of the open
// call (only ZELK_FILE_RESTRATE is kept for FileFlags). On failure (no memory)
// the source is closed and null returned with ZELK_ERROR_MEM set; the new
// file's read position is 0.
ZELK_FILE HostFileCreate(const HostFileSource *ops, void *state, uint32_t openFlags);

// Runs `fn` on the state of an open file whose source is `ops`, with the
// file's lock held; false (and ZELK_ERROR_HANDLE) for an unknown handle or a
// file over another kind of source. Lets a source's own controls (the test
// feed) reach their state safely.
bool HostFileWithSource(ZELK_FILE file, const HostFileSource *ops,
                        void (*fn)(void *state, void *arg), void *arg);

// Core-table slots of the file layer (signatures as the plug-in calls them).
// They set the error code only when they fail, so that a call on a success
// path never overwrites an error reported just before it.
ZELK_FILE HostFileOpen(uint32_t memory, const void *file, uint64_t offset, uint64_t length,
                       uint32_t flags, uint32_t reserved);
ZELK_FILE HostFileOpenUrl(const char *url, uint32_t offset, uint32_t flags, ZELK_DOWNLOADPROC proc,
                          void *user, uint32_t reserved);
ZELK_FILE HostFileOpenProcs(uint32_t system, uint32_t flags, const ZELK_FILEPROCS *procs,
                            void *user, uint32_t reserved);
void HostFileClose(ZELK_FILE file);
int HostFileBindStream(ZELK_FILE file, uint32_t stream);
uint32_t HostFileFlags(ZELK_FILE file);
uint32_t HostFileRead(ZELK_FILE file, void *buffer, uint32_t length);
int HostFileSeek(ZELK_FILE file, uint64_t position);
uint64_t HostFilePos(ZELK_FILE file, uint32_t mode);
int HostFileAtEnd(ZELK_FILE file);
int HostFileSetRate(ZELK_FILE file, uint32_t bytesPerSecond, uint32_t reserved);

// Forgets a stream binding without closing the file (the stream is gone).
void HostFileUnbindStream(ZELK_FILE file, uint32_t stream);
