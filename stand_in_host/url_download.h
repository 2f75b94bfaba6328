// One HTTP download running in a background thread, its bytes kept as they
// arrive so that readers can take them while the rest is on its way.
//
// Positions count bytes of the download: position 0 is the byte at which the
// download started (the offset given to UrlDownloadStart), whether the server
// honoured the range request or sent the whole resource (the bytes before the
// offset are then dropped on arrival).
//
// Memory stays bounded whatever the download's size: the newest bytes are
// kept in a window in memory (windowBytes), and each time it fills, its bytes
// go to a temporary file in $TMPDIR (/tmp when unset), made on the first such
// occasion and unlinked as it is made, so that nothing is left behind however
// the process ends. A download no larger than the window never touches the
// disk. Readers take older bytes from the file, through a read window of
// their own (kUrlReadWindowBytes), and the newest from the memory window.
// When the file cannot be made or written, the download ends there with
// ZELK_DOWNLOAD_STORE, everything received before still readable.
#pragma once

#include <stdint.h>

#include "zelk.h"

struct UrlDownload;

constexpr uint32_t kUrlWindowBytes = 1u << 20;        // newest bytes kept in memory
constexpr uint32_t kUrlMinWindowBytes = 1u << 16;     // smallest window a test may choose
constexpr uint32_t kUrlReadWindowBytes = 64u * 1024u; // one read of the temporary file

struct UrlSettings {
    uint32_t connectMs;   // longest wait for the TCP (and TLS) connection
    uint32_t stallMs;     // longest silence from the server once connected, headers included
    uint32_t windowBytes; // newest bytes kept in memory, at least kUrlMinWindowBytes
};

// Starts downloading url from byte offset and waits until the response headers
// have arrived. Returns the download, or null with *error set to a ZELK_ERROR_
// code: FILEOPEN for an HTTP error status, a malformed or unsupported URL or an
// offset past the end; NONET when no connection could be made; TIMEOUT when the
// connection or the server took too long; NOTAVAIL when libcurl cannot be
// loaded; MEM when memory ran out. On failure *failure tells what happened.
// proc, when not null, is called from the download thread with each piece of
// the body as it arrives, in order, every byte once; after the last piece,
// whether the download completed, failed or was stopped, it is called once
// more with null and length 0. It is never called when the start fails.
UrlDownload *UrlDownloadStart(const char *url, uint64_t offset, ZELK_DOWNLOADPROC proc, void *user,
                              UrlSettings settings, int *error, ZELK_DOWNLOADINFO *failure);

// Copies up to length bytes from position pos, first waiting until they have
// all arrived or the download has ended. Returns the bytes copied: fewer than
// asked only at the end of what the download brought (or where the temporary
// file could not be read back, which ends the download with
// ZELK_DOWNLOAD_STORE). Calls for one download must not overlap (the file
// layer makes them one at a time); they may run beside every other call.
uint32_t UrlDownloadRead(UrlDownload *d, uint64_t pos, void *buffer, uint32_t length);

// Waits until the bytes up to position pos have arrived or the download has
// ended; non-zero when pos is then within what arrived (pos <= available).
int UrlDownloadWaitFor(UrlDownload *d, uint64_t pos);

// Bytes received so far.
uint64_t UrlDownloadAvailable(UrlDownload *d);
// Length of the download from its first byte: while it runs, the server's
// Content-Length less the dropped bytes before the offset (all ones when the
// server sent none); once it is over, whatever the reason, the bytes received.
uint64_t UrlDownloadLength(UrlDownload *d);
// Non-zero while the download is running.
int UrlDownloadReceiving(UrlDownload *d);
// What the download has done so far (ZELK_DOWNLOAD_RECEIVING while it runs).
void UrlDownloadDescribe(UrlDownload *d, ZELK_DOWNLOADINFO *info);
// Stops the download, waits for its thread to end and frees everything; when
// info is not null, it is given the download's last state first
// (ZELK_DOWNLOAD_STOPPED if it was still running).
void UrlDownloadStop(UrlDownload *d, ZELK_DOWNLOADINFO *info);
