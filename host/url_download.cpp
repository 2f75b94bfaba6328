// HTTP downloads with libcurl's multi interface, one thread per download.
//
// The thread owns the curl handles and runs the transfer; everything it shares
// with readers (the received bytes, the state of the transfer) is guarded by
// one mutex, and every change is announced on one condition variable. The
// thread polls curl in short slices so that a stop request or a stalled server
// is noticed within kPollMs, whatever the network does.
#include "url_download.h"

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 20;                         // longest sleep of the download thread
constexpr uint64_t kUnknown = ~uint64_t{0};         // length not known (yet)
constexpr uint64_t kMaxReserve = uint64_t{1} << 24; // bytes reserved up front at most

enum class Phase {
    Connecting, // waiting for the connection and the response headers
    Receiving,  // headers accepted: the body is arriving
    Ended,      // the transfer is over (complete, failed or stopped)
};

} // namespace

struct UrlDownload {
    // Set before the thread starts, constant afterwards.
    CURL *easy;
    CURLM *multi;
    uint64_t offset;        // byte of the resource at which the download starts
    ZELK_DOWNLOADPROC proc; // may be null
    void *user;             // for proc
    UrlTimeouts timeouts;   // milliseconds
    char rangeText[32];     // "N-" for the Range header; must outlive the transfer
    std::thread thread;

    // Touched by the download thread only.
    int64_t rangeStart; // first byte named by the response's Content-Range; -1 if none
    bool hasLocation;   // the response has a Location header (a redirect to follow)
    uint64_t skip;      // bytes still to drop before position 0 (server ignored the range)
    bool connected;     // the connection is up: the stall clock runs from here
    Clock::time_point lastActivity; // last time the server sent anything

    // Guarded by lock.
    std::mutex lock;
    std::condition_variable changed; // any change of the fields below
    Phase phase;
    int error;              // ZELK_ERROR_ code that ended the transfer; ZELK_OK if none
    bool headersOk;         // the open succeeded: body bytes belong to the file
    uint8_t *data;          // received bytes, position 0 first
    uint64_t size;          // bytes in data
    uint64_t capacity;      // bytes allocated for data
    uint64_t length;        // total length from position 0; kUnknown while unknown
    std::atomic<bool> stop; // UrlDownloadStop asks the thread to end
};

namespace {

std::once_flag gCurlInit;
bool gCurlInitOk = false;

void InitCurlOnce() {
    std::call_once(gCurlInit, [] { gCurlInitOk = curl_global_init(CURL_GLOBAL_DEFAULT) == 0; });
}

// Grows data to hold at least need bytes; false when memory runs out.
bool Reserve(UrlDownload *d, uint64_t need) {
    if (need <= d->capacity) return true;
    uint64_t capacity = d->capacity ? d->capacity : 65536;
    while (capacity < need)
        capacity *= 2;
    if (capacity > SIZE_MAX) return false;
    uint8_t *grown = static_cast<uint8_t *>(realloc(d->data, static_cast<size_t>(capacity)));
    if (!grown) return false;
    d->data = grown;
    d->capacity = capacity;
    return true;
}

int PrereqCallback(void *user, char *, char *, int, int) {
    UrlDownload *d = static_cast<UrlDownload *>(user);
    d->connected = true;
    d->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// The final response's headers are complete: accept them or fail the open.
// Returns false to abort the transfer.
bool AcceptResponse(UrlDownload *d) {
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t contentLength = -1;
    curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);

    uint64_t length = kUnknown;
    int error = ZELK_OK;
    if (status < 200 || status > 299) {
        error = ZELK_ERROR_FILEOPEN;
    } else {
        // Where the body starts in the resource: for a partial answer, the
        // Content-Range start (the byte asked for, should the header be
        // missing); else byte 0 (a server that ignores Range sends it all).
        uint64_t bodyStart = 0;
        if (status == 206)
            bodyStart = d->rangeStart >= 0 ? static_cast<uint64_t>(d->rangeStart) : d->offset;
        if (bodyStart > d->offset) {
            error = ZELK_ERROR_FILEOPEN; // the bytes we asked for are not in the answer
        } else {
            d->skip = d->offset - bodyStart;
            if (contentLength >= 0) {
                uint64_t body = static_cast<uint64_t>(contentLength);
                if (body < d->skip || (body == d->skip && d->offset > 0))
                    error = ZELK_ERROR_FILEOPEN; // the offset lies at or past the end
                else
                    length = body - d->skip;
            }
        }
    }

    std::lock_guard<std::mutex> hold(d->lock);
    if (error != ZELK_OK) {
        if (d->error == ZELK_OK) d->error = error;
        d->changed.notify_all();
        return false;
    }
    d->length = length;
    if (length != kUnknown) Reserve(d, length < kMaxReserve ? length : kMaxReserve);
    d->headersOk = true;
    d->phase = Phase::Receiving;
    d->changed.notify_all();
    return true;
}

size_t HeaderCallback(char *text, size_t size, size_t count, void *user) {
    UrlDownload *d = static_cast<UrlDownload *>(user);
    size_t bytes = size * count;
    d->lastActivity = Clock::now();
    if (bytes >= 5 && memcmp(text, "HTTP/", 5) == 0) {
        d->rangeStart = -1; // a new response (after a redirect or an interim answer)
        d->hasLocation = false;
        return bytes;
    }
    static const char kLocation[] = "location:";
    if (bytes > sizeof kLocation - 1 && strncasecmp(text, kLocation, sizeof kLocation - 1) == 0) {
        d->hasLocation = true;
        return bytes;
    }
    static const char kRange[] = "content-range:";
    if (bytes > sizeof kRange - 1 && strncasecmp(text, kRange, sizeof kRange - 1) == 0) {
        // "Content-Range: bytes A-B/T": keep A.
        const char *p = text + sizeof kRange - 1;
        const char *end = text + bytes;
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (end - p > 6 && strncasecmp(p, "bytes ", 6) == 0) {
            p += 6;
            uint64_t value = 0;
            bool digits = false;
            while (p < end && *p >= '0' && *p <= '9' && value < (uint64_t{1} << 60)) {
                value = value * 10 + static_cast<uint64_t>(*p - '0');
                digits = true;
                p++;
            }
            if (digits && p < end && *p == '-') d->rangeStart = static_cast<int64_t>(value);
        }
        return bytes;
    }
    bool blank =
        (bytes == 2 && text[0] == '\r' && text[1] == '\n') || (bytes == 1 && text[0] == '\n');
    if (!blank) return bytes;

    // End of one header block. Interim answers and redirects that curl is about
    // to follow are passed over; the final response decides.
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199) return bytes;
    if (status >= 300 && status <= 399 && d->hasLocation) return bytes;
    return AcceptResponse(d) ? bytes : 0;
}

size_t WriteCallback(char *text, size_t size, size_t count, void *user) {
    UrlDownload *d = static_cast<UrlDownload *>(user);
    size_t bytes = size * count;
    d->lastActivity = Clock::now();
    if (d->stop.load()) return 0;
    const uint8_t *piece = reinterpret_cast<const uint8_t *>(text);
    size_t keep = bytes;
    if (d->skip > 0) {
        size_t dropped = d->skip < keep ? static_cast<size_t>(d->skip) : keep;
        d->skip -= dropped;
        piece += dropped;
        keep -= dropped;
    }
    if (keep == 0) return bytes;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        if (!d->headersOk) return 0; // a body without accepted headers: never expected
        if (!Reserve(d, d->size + keep)) {
            if (d->error == ZELK_OK) d->error = ZELK_ERROR_MEM;
            return 0;
        }
        memcpy(d->data + d->size, piece, keep);
        d->size += keep;
        d->changed.notify_all();
    }
    // Outside the lock: the procedure may take its time, and readers go on.
    if (d->proc) {
        // curl hands out pieces of at most CURL_MAX_WRITE_SIZE bytes, well within 32 bits.
        d->proc(piece, static_cast<uint32_t>(keep), d->user);
    }
    return bytes;
}

int CurlErrorToHost(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return ZELK_OK;
    case CURLE_OPERATION_TIMEDOUT:
        return ZELK_ERROR_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ZELK_ERROR_NONET;
    case CURLE_OUT_OF_MEMORY:
        return ZELK_ERROR_MEM;
    default:
        return ZELK_ERROR_FILEOPEN;
    }
}

void RunTransfer(UrlDownload *d) {
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool stalled = false;
    Clock::time_point started = Clock::now();
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(d->multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(d->multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0 || d->stop.load()) break;
        // curl bounds the connection by connectMs; from the connection on, the
        // stall clock bounds every silence. Should the connection never be
        // reported, a generous overall bound still ends the wait.
        Clock::time_point now = Clock::now();
        if (d->connected) {
            stalled = now - d->lastActivity > std::chrono::milliseconds(d->timeouts.stallMs);
        } else {
            uint64_t limitMs = uint64_t{d->timeouts.connectMs} + d->timeouts.stallMs;
            stalled = now - started > std::chrono::milliseconds(limitMs);
        }
        if (stalled) break;
        curl_multi_poll(d->multi, nullptr, 0, kPollMs, nullptr);
    }

    int error = stalled ? ZELK_ERROR_TIMEOUT : CurlErrorToHost(result);
    bool tellProc;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        if (d->stop.load()) error = ZELK_OK;
        if (d->error == ZELK_OK) d->error = error;
        tellProc = d->headersOk && d->proc;
    }
    // The procedure hears of the end before readers do, so that whoever waits
    // for the end of the download also sees the procedure's last call done.
    if (tellProc) d->proc(nullptr, 0, d->user);

    // Over, for whatever reason: the file is what arrived.
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->headersOk) d->length = d->size;
    d->phase = Phase::Ended;
    d->changed.notify_all();
}

void FreeDownload(UrlDownload *d) {
    if (d->multi && d->easy) curl_multi_remove_handle(d->multi, d->easy);
    if (d->easy) curl_easy_cleanup(d->easy);
    if (d->multi) curl_multi_cleanup(d->multi);
    free(d->data);
    delete d;
}

bool SetupHandles(UrlDownload *d, const char *url) {
    d->easy = curl_easy_init();
    d->multi = curl_multi_init();
    if (!d->easy || !d->multi) return false;
    CURL *e = d->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url) == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d->timeouts.connectMs));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(e, CURLOPT_USERAGENT, "libzelk/2.4");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, d);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, d);
#if LIBCURL_VERSION_NUM >= 0x075000
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, PrereqCallback);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, d);
#endif
    if (d->offset > 0) {
        snprintf(d->rangeText, sizeof d->rangeText, "%llu-",
                 static_cast<unsigned long long>(d->offset));
        curl_easy_setopt(e, CURLOPT_RANGE, d->rangeText);
    }
    return ok && curl_multi_add_handle(d->multi, e) == CURLM_OK;
}

} // namespace

UrlDownload *UrlDownloadStart(const char *url, uint64_t offset, ZELK_DOWNLOADPROC proc, void *user,
                              UrlTimeouts timeouts, int *error) {
    InitCurlOnce();
    if (!gCurlInitOk) {
        *error = ZELK_ERROR_NONET;
        return nullptr;
    }
    UrlDownload *d = new (std::nothrow) UrlDownload();
    if (!d) {
        *error = ZELK_ERROR_MEM;
        return nullptr;
    }
    d->offset = offset;
    d->proc = proc;
    d->user = user;
    d->timeouts = timeouts;
    d->rangeStart = -1;
    d->lastActivity = Clock::now();
    d->phase = Phase::Connecting;
    d->error = ZELK_OK;
    d->length = kUnknown;
    if (!SetupHandles(d, url)) {
        FreeDownload(d);
        *error = ZELK_ERROR_FILEOPEN;
        return nullptr;
    }
    d->thread = std::thread(RunTransfer, d);

    std::unique_lock<std::mutex> hold(d->lock);
    d->changed.wait(hold, [d] { return d->phase != Phase::Connecting; });
    bool opened = d->headersOk;
    int failure = d->error != ZELK_OK ? d->error : ZELK_ERROR_FILEOPEN;
    hold.unlock();
    if (opened) return d;
    d->thread.join();
    FreeDownload(d);
    *error = failure;
    return nullptr;
}

uint32_t UrlDownloadRead(UrlDownload *d, uint64_t pos, void *buffer, uint32_t length) {
    std::unique_lock<std::mutex> hold(d->lock);
    uint64_t want = pos > ~uint64_t{0} - length ? ~uint64_t{0} : pos + length;
    d->changed.wait(hold, [&] { return d->size >= want || d->phase == Phase::Ended; });
    if (pos >= d->size) return 0;
    uint64_t there = d->size - pos;
    uint32_t n = there < length ? static_cast<uint32_t>(there) : length;
    memcpy(buffer, d->data + pos, n);
    return n;
}

int UrlDownloadWaitFor(UrlDownload *d, uint64_t pos) {
    std::unique_lock<std::mutex> hold(d->lock);
    d->changed.wait(hold, [&] { return d->size >= pos || d->phase == Phase::Ended; });
    return pos <= d->size;
}

uint64_t UrlDownloadAvailable(UrlDownload *d) {
    std::lock_guard<std::mutex> hold(d->lock);
    return d->size;
}

uint64_t UrlDownloadLength(UrlDownload *d) {
    std::lock_guard<std::mutex> hold(d->lock);
    return d->length;
}

int UrlDownloadReceiving(UrlDownload *d) {
    std::lock_guard<std::mutex> hold(d->lock);
    return d->phase != Phase::Ended;
}

void UrlDownloadStop(UrlDownload *d) {
    d->stop.store(true);
    curl_multi_wakeup(d->multi);
    d->thread.join();
    FreeDownload(d);
}
