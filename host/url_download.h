// One HTTP download running in a background thread, its bytes kept in memory as
// they arrive so that readers can take them while the rest is on its way.
//
// Positions count bytes of the download: position 0 is the byte at which the
// download started (the offset given to UrlDownloadStart), whether the server
// honoured the range request or sent the whole resource (the bytes before the
// offset are then dropped on arrival).
#pragma once

#include <stdint.h>

#include "zelk.h"

struct UrlDownload;

struct UrlTimeouts {
    uint32_t connectMs; // longest wait for the TCP (and TLS) connection
    uint32_t stallMs;   // longest silence from the server once connected, headers included
};

// Starts downloading url from byte offset and waits until the response headers
// have arrived. Returns the download, or null with *error set to a ZELK_ERROR_
// code: FILEOPEN for an HTTP error status, a malformed or unsupported URL or an
// offset past the end; NONET when no connection could be made; TIMEOUT when the
// connection or the server took too long; MEM when memory ran out.
// proc, when not null, is called from the download thread with each piece of
// the body as it arrives, in order, every byte once; after the last piece,
// whether the download completed, failed or was stopped, it is called once
// more with null and length 0. It is never called when the start fails.
UrlDownload *UrlDownloadStart(const char *url, uint64_t offset, ZELK_DOWNLOADPROC proc, void *user,
                              UrlTimeouts timeouts, int *error);

// Copies up to length bytes from position pos, first waiting until they have
// all arrived or the download has ended. Returns the bytes copied: fewer than
// asked only at the end of what the download brought.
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
// Stops the download, waits for its thread to end and frees everything.
void UrlDownloadStop(UrlDownload *d);
