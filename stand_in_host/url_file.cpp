// URL files: a file-layer source over an HTTP download (url_download.h).
//
// Positions of a URL file count from the byte at which the download started:
// opened with offset N, position 0 is byte N of the resource, so an MPEG-4
// file embedded at N reads as if it were the whole file. The file arrives
// progressively (FileFlags bit 0):
//   PosAvailable  bytes received so far;
//   PosEnd        the length from the server (Content-Length, less the bytes
//                 before the offset), all ones while unknown; once the download
//                 is over, the file ends where its data stopped;
//   PosReceiving  non-zero until the download is over (complete, failed, or
//                 stalled: the server silent for the stall time-out, by
//                 default kDefaultStallMs).
// FileRead waits for bytes that are on their way and gives a short count only
// at the end of what the download brought. FileSeek succeeds at once within
// what has arrived; a position further on is waited for while the download
// runs, and fails if the download ends before reaching it or the position lies
// past the known length. With ZELK_TestUrlSeeksWithinArrived, URLs opened
// afterwards refuse at once a seek beyond the data received so far, as hosts
// that keep only what has arrived do.
#include "host_file.h"
#include "host_error.h"
#include "host_stream.h"
#include "host_text.h"
#include "url_download.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

namespace {

// The defaults of ZELK_SetNetTimeouts. A download whose server sends nothing
// for kDefaultStallMs ends there ("stalled"): the same bound as the plug-in's
// own wait for a download that brings nothing, so that the host's answer comes
// first and names the stall.
constexpr uint32_t kDefaultConnectMs = 5000;
constexpr uint32_t kDefaultStallMs = 10000;

// The defaults, or those of ZELK_TEST_NET_TIMEOUTS=C,S, read once.
struct NetDefaults {
    uint32_t connectMs;
    uint32_t stallMs;
};
const NetDefaults &Defaults() {
    static const NetDefaults defaults = [] {
        NetDefaults d{kDefaultConnectMs, kDefaultStallMs};
        if (const char *text = getenv("ZELK_TEST_NET_TIMEOUTS")) {
            unsigned long connect = 0, stall = 0;
            char end = 0;
            if (sscanf(text, "%lu,%lu%c", &connect, &stall, &end) == 2 && connect > 0 &&
                stall > 0 && connect <= 0xffffffffu && stall <= 0xffffffffu) {
                d.connectMs = uint32_t(connect);
                d.stallMs = uint32_t(stall);
            }
        }
        return d;
    }();
    return defaults;
}

std::atomic<uint32_t> gConnectTimeoutMs{0}; // time allowed to connect; 0: the default
std::atomic<uint32_t> gStallTimeoutMs{0};   // silence allowed once connected; 0: the default
std::atomic<uint32_t> gWindowBytes{kUrlWindowBytes}; // test control: memory window of new URLs
std::atomic<int> gSeeksWithinArrived{0}; // test control: new URLs refuse seeks past the data

// The last download on this thread that failed to open or was closed.
thread_local bool tHasLast = false;
thread_local ZELK_DOWNLOADINFO tLast;

struct UrlSource {
    UrlDownload *download;   // owned; stopped and freed at close
    uint64_t position;       // read position, at most what has arrived
    bool seeksWithinArrived; // a seek beyond what has arrived fails instead of waiting
};

uint32_t UrlRead(void *state, void *buffer, uint32_t length) {
    UrlSource *s = static_cast<UrlSource *>(state);
    const uint32_t got = UrlDownloadRead(s->download, s->position, buffer, length);
    s->position += got;
    return got;
}

int UrlSeek(void *state, uint64_t position) {
    UrlSource *s = static_cast<UrlSource *>(state);
    const uint64_t length = UrlDownloadLength(s->download);
    if (length != ~uint64_t(0) && position > length) return 0;
    if (s->seeksWithinArrived && position > UrlDownloadAvailable(s->download)) return 0;
    if (!UrlDownloadWaitFor(s->download, position)) return 0;
    s->position = position;
    return 1;
}

uint64_t UrlLength(void *state) {
    return UrlDownloadLength(static_cast<UrlSource *>(state)->download);
}
uint64_t UrlAvailable(void *state) {
    return UrlDownloadAvailable(static_cast<UrlSource *>(state)->download);
}
int UrlReceiving(void *state) {
    return UrlDownloadReceiving(static_cast<UrlSource *>(state)->download);
}
uint32_t UrlFlags(void *) {
    return ZELK_FILE_PROGRESSIVE;
}
void UrlClose(void *state) {
    UrlSource *s = static_cast<UrlSource *>(state);
    UrlDownloadStop(s->download, &tLast);
    tHasLast = true;
    delete s;
}

const HostFileSource kUrlSource = {UrlRead,      UrlSeek,  UrlLength, UrlAvailable,
                                   UrlReceiving, UrlFlags, UrlClose};

} // namespace

// Starts the download and returns once the server's answer is known: a file
// for a 2xx answer, else null with FILEOPEN (HTTP error status, bad or
// unsupported URL, offset at or past the end), NONET (no connection),
// TIMEOUT (connecting or the server's answer took too long) or MEM. The
// download procedure gets the file's bytes as they arrive and a last call
// with null and 0 when the download is over or the file is closed.
ZELK_FILE HostFileOpenUrl(const char *url, uint32_t offset, uint32_t flags, ZELK_DOWNLOADPROC proc,
                          void *user, uint32_t) {
    if (url == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    std::string text;
    if (flags & ZELK_UNICODE) {
        if (!Utf16ToUtf8(reinterpret_cast<const uint16_t *>(url), &text)) {
            HostSetError(ZELK_ERROR_ILLPARAM);
            return nullptr;
        }
        url = text.c_str();
    }
    UrlSource *s = new (std::nothrow) UrlSource{nullptr, 0, gSeeksWithinArrived.load() != 0};
    if (s == nullptr) {
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    const uint32_t connectMs = gConnectTimeoutMs.load(), stallMs = gStallTimeoutMs.load();
    const UrlSettings settings = {connectMs ? connectMs : Defaults().connectMs,
                                  stallMs ? stallMs : Defaults().stallMs, gWindowBytes.load()};
    int error = ZELK_OK;
    s->download = UrlDownloadStart(url, offset, proc, user, settings, &error, &tLast);
    if (s->download == nullptr) {
        tHasLast = true;
        delete s;
        HostSetError(error);
        return nullptr;
    }
    return HostFileCreate(&kUrlSource, s, flags);
}

extern "C" ZELK_API void ZELK_TestUrlSeeksWithinArrived(int within) {
    gSeeksWithinArrived = within != 0 ? 1 : 0;
}

extern "C" ZELK_API void ZELK_TestUrlWindow(uint32_t bytes) {
    gWindowBytes = bytes == 0                   ? kUrlWindowBytes
                   : bytes < kUrlMinWindowBytes ? kUrlMinWindowBytes
                                                : bytes;
}

extern "C" ZELK_API void ZELK_SetNetTimeouts(uint32_t connectMs, uint32_t stallMs) {
    gConnectTimeoutMs = connectMs;
    gStallTimeoutMs = stallMs;
    HostSetError(ZELK_OK);
}

extern "C" ZELK_API int ZELK_StreamGetDownload(uint32_t handle, ZELK_DOWNLOADINFO *info) {
    if (info == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    if (handle == 0) {
        if (!tHasLast) {
            HostSetError(ZELK_ERROR_NOTAVAIL);
            return 0;
        }
        *info = tLast;
        HostSetError(ZELK_OK);
        return 1;
    }
    ZELK_FILE file = nullptr;
    if (!HostStreamFile(handle, &file)) return 0;
    if (file == nullptr) {
        HostSetError(ZELK_ERROR_NOTAVAIL);
        return 0;
    }
    ZELK_DOWNLOADINFO found;
    const bool url = HostFileWithSource(
        file, &kUrlSource,
        [](void *state, void *arg) {
            UrlDownloadDescribe(static_cast<UrlSource *>(state)->download,
                                static_cast<ZELK_DOWNLOADINFO *>(arg));
        },
        &found);
    if (!url) {
        HostSetError(ZELK_ERROR_NOTAVAIL); // a file of another kind, or closed meanwhile
        return 0;
    }
    *info = found;
    HostSetError(ZELK_OK);
    return 1;
}
