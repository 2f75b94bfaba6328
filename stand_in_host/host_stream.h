// Stream records of the host: the plug-in side (NewStream) and the links
// between a stream and the file bound to it.
#pragma once

#include "zelk.h"

#include <stdint.h>

// Core-table slot 2. Keeps the procedure, user pointer and callbacks table;
// returns a non-zero handle, or 0 with ZELK_ERROR_ILLPARAM for a rate or a
// channel count of 0 or a null procedure.
uint32_t HostNewStream(uint32_t rate, uint32_t channels, uint32_t flags, ZELK_STREAMPROC proc,
                       void *user, const void *callbacks);

// Makes `file` the stream's bound file, closed by closeFile when the stream is
// freed (the file layer above hands in its own close, so that streams need not
// know files). Returns false with ZELK_ERROR_HANDLE for an unknown stream;
// otherwise stores in *previous the file that was bound before (null when none).
bool HostStreamBindFile(uint32_t stream, ZELK_FILE file, void (*closeFile)(ZELK_FILE),
                        ZELK_FILE *previous);
// The file bound to the stream (null when none) in *file; false with
// ZELK_ERROR_HANDLE for an unknown stream.
bool HostStreamFile(uint32_t stream, ZELK_FILE *file);
// Drops the binding if the stream still has `file` bound (the file was closed).
void HostStreamForgetFile(uint32_t stream, ZELK_FILE file);
// Has fn(arg) run when the stream is freed, after its file is closed (newest
// first). False with ZELK_ERROR_HANDLE for an unknown stream: then nothing is
// kept and the caller must clean up itself.
bool HostStreamAddCleanup(uint32_t stream, void (*fn)(void *), void *arg);
// Records which loaded plug-in made the stream (reported in ZELK_STREAMINFO).
void HostStreamSetPlugin(uint32_t stream, uint32_t plugin);
// Frees every live stream made through the given plug-in.
void HostStreamFreeAllOfPlugin(uint32_t plugin);
