// HTTP downloads with libcurl's multi interface, one thread per download.
//
// The thread owns the curl handles and runs the transfer; everything it shares
// with readers (the received bytes, the state of the transfer) is guarded by
// one mutex, and every change is announced on one condition variable. The
// thread polls curl in short slices so that a stop request or a stalled server
// is noticed within kPollMs, whatever the network does.
//
// The store: bytes [0, flushed) are in the temporary file, which is written
// only by the download thread and only beyond flushed, so that readers read
// the part below flushed without the lock; bytes [flushed, size) are in the
// memory window `tail`, read and written under the lock. The thread writes a
// full window out without the lock (readers only read it meanwhile) and then,
// under the lock, moves flushed up to size.
#include "url_download.h"

#include "curl_library.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 20;                 // longest sleep of the download thread
constexpr uint64_t kUnknown = ~uint64_t{0}; // length not known (yet)

enum class Phase {
    Connecting, // waiting for the connection and the response headers
    Receiving,  // headers accepted: the body is arriving
    Ended,      // the transfer is over (complete, failed or stopped)
};

} // namespace

struct UrlDownload {
    // Set before the thread starts, constant afterwards.
    const CurlLibrary *curl;
    CURL *easy;
    CURLM *multi;
    uint64_t offset;                 // byte of the resource at which the download starts
    ZELK_DOWNLOADPROC proc;          // may be null
    void *user;                      // for proc
    UrlSettings settings;            // milliseconds, bytes
    std::string folder;              // where the temporary file goes ($TMPDIR, else /tmp)
    char rangeText[32];              // "N-" for the Range header; must outlive the transfer
    char curlError[CURL_ERROR_SIZE]; // curl's words for a failure; must outlive the transfer
    std::thread thread;

    // Touched by the download thread only.
    int64_t rangeStart; // first byte named by the response's Content-Range; -1 if none
    bool hasLocation;   // the response has a Location header (a redirect to follow)
    uint64_t skip;      // bytes still to drop before position 0 (server ignored the range)
    bool connected;     // the connection is up: the stall clock runs from here
    Clock::time_point lastActivity; // last time the server sent anything
    char statusText[64];            // reason phrase of the latest status line ("Not Found")

    // Touched by the reader only (the file layer makes its calls one at a time).
    uint8_t *readWindow; // kUrlReadWindowBytes bytes of the temporary file; null until needed
    uint64_t readStart;  // position of readWindow[0]
    uint32_t readCount;  // bytes valid in readWindow, all below flushed

    // Guarded by lock.
    std::mutex lock;
    std::condition_variable changed; // any change of the fields below
    Phase phase;
    int error;                  // ZELK_ERROR_ code that ended the transfer; ZELK_OK if none
    uint32_t cause;             // ZELK_DOWNLOAD_ state once ended; RECEIVING before
    std::string causeText;      // the cause in words, for ZELK_DOWNLOADINFO.text
    uint32_t httpStatus;        // status of the final answer; 0 before it
    bool headersOk;             // the open succeeded: body bytes belong to the file
    Clock::time_point lastByte; // when the latest body byte (or the answer) came
    Clock::time_point endedAt;  // when the transfer ended
    int fd;                     // the temporary file; -1 until the window first fills
    uint64_t flushed;           // bytes [0, flushed) are in the file
    uint64_t size;              // bytes received; [flushed, size) are in tail
    uint8_t *tail;              // the newest bytes, tailCapacity allocated
    uint64_t tailCapacity;      // at most settings.windowBytes
    uint64_t length;            // total length from position 0; kUnknown while unknown
    uint64_t announced;         // the length the server announced; kUnknown if none
    std::atomic<bool> stop;     // UrlDownloadStop asks the thread to end
};

namespace {

// Sets how the download ended, unless that is already known.
void SetCause(UrlDownload *d, uint32_t cause, const std::string &text) {
    if (d->cause != ZELK_DOWNLOAD_RECEIVING) return;
    d->cause = cause;
    d->causeText = text;
}

// The temporary file, unnamed from the start where the file system allows
// (O_TMPFILE), else named and unlinked at once. Called on the download thread.
int MakeStoreFile(const std::string &folder, int *why) {
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Kinds of folder that cannot hold an unnamed file, yet may a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *why = errno;
        return -1;
    }
#endif
    std::string pattern = folder + "/zelk-download-XXXXXX";
    fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        *why = errno;
        return -1;
    }
    unlink(pattern.c_str());
    return fd;
}

// pwrite of all n bytes; false with errno set otherwise.
bool WriteAll(int fd, const uint8_t *bytes, uint64_t n, uint64_t at) {
    while (n > 0) {
        const size_t piece = n < (uint64_t{1} << 30) ? size_t(n) : size_t{1} << 30;
        const ssize_t put = pwrite(fd, bytes, piece, off_t(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        bytes += put;
        n -= uint64_t(put);
        at += uint64_t(put);
    }
    return true;
}

std::string StoreFailure(const UrlDownload *d, const char *what, int why) {
    return std::string("cannot ") + what + " the download's temporary file in " + d->folder + ": " +
           strerror(why);
}

// Ends the store: the transfer stops and keeps what is readable. Lock held.
void FailStore(UrlDownload *d, const char *what, int why) {
    if (d->error == ZELK_OK) d->error = ZELK_ERROR_FILEOPEN;
    SetCause(d, ZELK_DOWNLOAD_STORE, StoreFailure(d, what, why));
    d->changed.notify_all();
}

// Grows the memory window to hold at least need bytes (at most the window's
// size, which need never exceeds); false when memory runs out. Lock held.
bool GrowTail(UrlDownload *d, uint64_t need) {
    if (need <= d->tailCapacity) return true;
    uint64_t capacity = d->tailCapacity ? d->tailCapacity : 65536;
    while (capacity < need)
        capacity *= 2;
    if (capacity > d->settings.windowBytes) capacity = d->settings.windowBytes;
    uint8_t *grown = static_cast<uint8_t *>(realloc(d->tail, size_t(capacity)));
    if (!grown) return false;
    d->tail = grown;
    d->tailCapacity = capacity;
    return true;
}

// Keeps one piece of the body. Download thread only; false ends the transfer.
bool Keep(UrlDownload *d, const uint8_t *piece, uint64_t n) {
    const uint64_t window = d->settings.windowBytes;
    // size and flushed change only on this thread: read here without the lock.
    const uint64_t held = d->size - d->flushed;
    if (held + n > window) {
        // The window is full: out to the file, without the lock (readers only
        // read the window meanwhile), and a piece larger than the window with it.
        int why = 0;
        if (d->fd < 0) {
            const int fd = MakeStoreFile(d->folder, &why);
            std::lock_guard<std::mutex> hold(d->lock);
            if (fd < 0) {
                FailStore(d, "make", why);
                return false;
            }
            d->fd = fd;
        }
        const bool direct = n > window;
        if (!WriteAll(d->fd, d->tail, held, d->flushed) ||
            (direct && !WriteAll(d->fd, piece, n, d->flushed + held))) {
            why = errno;
            std::lock_guard<std::mutex> hold(d->lock);
            FailStore(d, "write", why);
            return false;
        }
        std::lock_guard<std::mutex> hold(d->lock);
        d->flushed = d->size;
        if (direct) {
            d->size += n;
            d->flushed = d->size;
            d->lastByte = Clock::now();
            d->changed.notify_all();
            return true;
        }
    }
    std::lock_guard<std::mutex> hold(d->lock);
    if (!GrowTail(d, d->size - d->flushed + n)) {
        if (d->error == ZELK_OK) d->error = ZELK_ERROR_MEM;
        SetCause(d, ZELK_DOWNLOAD_STORE, "out of memory for the download's window");
        return false;
    }
    memcpy(d->tail + (d->size - d->flushed), piece, size_t(n));
    d->size += n;
    d->lastByte = Clock::now();
    d->changed.notify_all();
    return true;
}

int PrereqCallback(void *user, char *, char *, int, int) {
    UrlDownload *d = static_cast<UrlDownload *>(user);
    d->connected = true;
    d->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Words for a status that came without its reason phrase (HTTP/2 sends none).
const char *StandardReason(long status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

// The final response's headers are complete: accept them or fail the open.
// Returns false to abort the transfer.
bool AcceptResponse(UrlDownload *d) {
    long status = 0;
    d->curl->easyGetinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t contentLength = -1;
    d->curl->easyGetinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);

    uint64_t length = kUnknown;
    int error = ZELK_OK;
    std::string text;
    if (status < 200 || status > 299) {
        error = ZELK_ERROR_FILEOPEN;
        const char *reason = d->statusText[0] ? d->statusText : StandardReason(status);
        text = "HTTP " + std::to_string(status) + (reason[0] ? " " : "") + reason;
    } else {
        // Where the body starts in the resource: for a partial answer, the
        // Content-Range start (the byte asked for, should the header be
        // missing); else byte 0 (a server that ignores Range sends it all).
        uint64_t bodyStart = 0;
        if (status == 206)
            bodyStart = d->rangeStart >= 0 ? static_cast<uint64_t>(d->rangeStart) : d->offset;
        if (bodyStart > d->offset) {
            error = ZELK_ERROR_FILEOPEN; // the bytes we asked for are not in the answer
            text = "the server's answer starts after byte " + std::to_string(d->offset);
        } else {
            d->skip = d->offset - bodyStart;
            if (contentLength >= 0) {
                uint64_t body = static_cast<uint64_t>(contentLength);
                if (body < d->skip || (body == d->skip && d->offset > 0)) {
                    error = ZELK_ERROR_FILEOPEN; // the offset lies at or past the end
                    text = "the offset " + std::to_string(d->offset) + " lies past the end";
                } else {
                    length = body - d->skip;
                }
            }
        }
    }

    std::lock_guard<std::mutex> hold(d->lock);
    d->httpStatus = uint32_t(status);
    d->lastByte = Clock::now();
    if (error != ZELK_OK) {
        if (d->error == ZELK_OK) d->error = error;
        SetCause(d, status < 200 || status > 299 ? ZELK_DOWNLOAD_HTTP : ZELK_DOWNLOAD_UNUSABLE,
                 text);
        d->changed.notify_all();
        return false;
    }
    d->length = length;
    d->announced = length;
    // Room for a small download at once: it then never reallocates.
    if (length != kUnknown) GrowTail(d, length < d->settings.windowBytes ? length : 65536);
    d->headersOk = true;
    d->phase = Phase::Receiving;
    d->changed.notify_all();
    return true;
}

// Keeps the reason phrase of a status line "HTTP/1.1 404 Not Found".
void NoteStatusLine(UrlDownload *d, const char *text, size_t bytes) {
    size_t i = 0;
    while (i < bytes && text[i] != ' ')
        i++; // the version
    while (i < bytes && text[i] == ' ')
        i++;
    while (i < bytes && text[i] >= '0' && text[i] <= '9')
        i++; // the code
    while (i < bytes && text[i] == ' ')
        i++;
    size_t end = bytes;
    while (end > i && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' '))
        end--;
    size_t n = 0;
    for (; i < end && n + 1 < sizeof d->statusText; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        d->statusText[n++] = c >= 0x20 && c < 0x7f ? char(c) : '?'; // printable only
    }
    d->statusText[n] = '\0';
}

size_t HeaderCallback(char *text, size_t size, size_t count, void *user) {
    UrlDownload *d = static_cast<UrlDownload *>(user);
    size_t bytes = size * count;
    d->lastActivity = Clock::now();
    if (bytes >= 5 && memcmp(text, "HTTP/", 5) == 0) {
        d->rangeStart = -1; // a new response (after a redirect or an interim answer)
        d->hasLocation = false;
        NoteStatusLine(d, text, bytes);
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
    d->curl->easyGetinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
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
    }
    if (!Keep(d, piece, keep)) return 0;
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
    const CurlLibrary *curl = d->curl;
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool stalled = false;
    Clock::time_point started = Clock::now();
    while (!finished) {
        int running = 0;
        if (curl->multiPerform(d->multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        while (CURLMsg *message = curl->multiInfoRead(d->multi, &queued)) {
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
            stalled = now - d->lastActivity > std::chrono::milliseconds(d->settings.stallMs);
        } else {
            uint64_t limitMs = uint64_t{d->settings.connectMs} + d->settings.stallMs;
            stalled = now - started > std::chrono::milliseconds(limitMs);
        }
        if (stalled) break;
        curl->multiPoll(d->multi, nullptr, 0, kPollMs, nullptr);
    }

    int error = stalled ? ZELK_ERROR_TIMEOUT : CurlErrorToHost(result);
    bool tellProc;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        if (d->stop.load()) error = ZELK_OK;
        if (d->error == ZELK_OK) d->error = error;
        // A file closed once every announced byte had arrived, before curl
        // reported the transfer done, was still downloaded whole.
        const bool whole = d->announced != kUnknown && d->size >= d->announced;
        if (d->stop.load() && !whole) {
            SetCause(d, ZELK_DOWNLOAD_STOPPED, "");
        } else if (d->stop.load()) {
            SetCause(d, ZELK_DOWNLOAD_COMPLETE, "");
        } else if (stalled) {
            SetCause(d, d->connected ? ZELK_DOWNLOAD_STALLED : ZELK_DOWNLOAD_NOCONNECT,
                     d->connected ? "the server sent nothing for " +
                                        std::to_string(d->settings.stallMs) + " ms"
                                  : "no connection within the time-outs");
        } else if (result == CURLE_OK) {
            SetCause(d, ZELK_DOWNLOAD_COMPLETE, "");
        } else {
            const std::string words = d->curlError[0] ? d->curlError : curl->easyStrerror(result);
            const bool noConnection =
                !d->headersOk &&
                (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                 result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_OPERATION_TIMEDOUT);
            SetCause(d,
                     noConnection                   ? ZELK_DOWNLOAD_NOCONNECT
                     : d->headersOk || d->connected ? ZELK_DOWNLOAD_BROKEN
                                                    : ZELK_DOWNLOAD_UNUSABLE,
                     words);
        }
        tellProc = d->headersOk && d->proc;
    }
    // The procedure hears of the end before readers do, so that whoever waits
    // for the end of the download also sees the procedure's last call done.
    if (tellProc) d->proc(nullptr, 0, d->user);

    // Over, for whatever reason: the file is what arrived.
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->headersOk) d->length = d->size;
    d->phase = Phase::Ended;
    d->endedAt = Clock::now();
    d->changed.notify_all();
}

void FreeDownload(UrlDownload *d) {
    const CurlLibrary *curl = d->curl;
    if (d->multi && d->easy) curl->multiRemoveHandle(d->multi, d->easy);
    if (d->easy) curl->easyCleanup(d->easy);
    if (d->multi) curl->multiCleanup(d->multi);
    if (d->fd >= 0) close(d->fd);
    free(d->tail);
    free(d->readWindow);
    delete d;
}

bool SetupHandles(UrlDownload *d, const char *url) {
    const CurlLibrary *curl = d->curl;
    d->easy = curl->easyInit();
    d->multi = curl->multiInit();
    if (!d->easy || !d->multi) return false;
    CURL *e = d->easy;
    bool ok = curl->easySetopt(e, CURLOPT_URL, url) == CURLE_OK;
    curl->easySetopt(e, CURLOPT_ERRORBUFFER, d->curlError);
    curl->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d->settings.connectMs));
    curl->easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easySetopt(e, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl->easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl->easySetopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl->easySetopt(e, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl->easySetopt(e, CURLOPT_USERAGENT, "libzelk/2.4");
    curl->easySetopt(e, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl->easySetopt(e, CURLOPT_HEADERDATA, d);
    curl->easySetopt(e, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl->easySetopt(e, CURLOPT_WRITEDATA, d);
#if LIBCURL_VERSION_NUM >= 0x075000
    curl->easySetopt(e, CURLOPT_PREREQFUNCTION, PrereqCallback);
    curl->easySetopt(e, CURLOPT_PREREQDATA, d);
#endif
    if (d->offset > 0) {
        snprintf(d->rangeText, sizeof d->rangeText, "%llu-",
                 static_cast<unsigned long long>(d->offset));
        curl->easySetopt(e, CURLOPT_RANGE, d->rangeText);
    }
    return ok && curl->multiAddHandle(d->multi, e) == CURLM_OK;
}

uint32_t MsSince(Clock::time_point then, Clock::time_point now) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
    return ms <= 0 ? 0 : ms >= 0xffffffffLL ? 0xffffffffu : uint32_t(ms);
}

// Lock held.
void DescribeLocked(UrlDownload *d, ZELK_DOWNLOADINFO *info) {
    memset(info, 0, sizeof *info);
    const bool ended = d->phase == Phase::Ended;
    info->state = ended ? d->cause : ZELK_DOWNLOAD_RECEIVING;
    info->httpStatus = d->httpStatus;
    info->received = d->size;
    info->length = d->announced;
    info->silentMs = MsSince(d->lastByte, ended ? d->endedAt : Clock::now());
    info->stallMs = d->settings.stallMs;
    if (ended) snprintf(info->text, sizeof info->text, "%s", d->causeText.c_str());
}

void Unusable(ZELK_DOWNLOADINFO *failure, uint32_t stallMs, const char *text) {
    memset(failure, 0, sizeof *failure);
    failure->state = ZELK_DOWNLOAD_UNUSABLE;
    failure->length = kUnknown;
    failure->stallMs = stallMs;
    snprintf(failure->text, sizeof failure->text, "%s", text);
}

// Reads count bytes at pos, all below limit (bytes already in the file), from
// the temporary file through the read window. Reader only, without the lock;
// false with errno set when the file cannot be read.
bool ReadStored(UrlDownload *d, uint64_t pos, uint8_t *out, uint64_t count, uint64_t limit) {
    while (count > 0) {
        if (d->readWindow && pos >= d->readStart && pos < d->readStart + d->readCount) {
            const uint64_t at = pos - d->readStart;
            uint64_t n = d->readCount - at;
            if (n > count) n = count;
            memcpy(out, d->readWindow + at, size_t(n));
            pos += n;
            out += n;
            count -= n;
            continue;
        }
        if (count >= kUrlReadWindowBytes) {
            // A large request goes straight to the caller's buffer.
            const ssize_t got = pread(d->fd, out, size_t(count), off_t(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            pos += uint64_t(got);
            out += got;
            count -= uint64_t(got);
            continue;
        }
        if (!d->readWindow) {
            d->readWindow = static_cast<uint8_t *>(malloc(kUrlReadWindowBytes));
            if (!d->readWindow) {
                errno = ENOMEM;
                return false;
            }
        }
        uint64_t fill = limit - pos;
        if (fill > kUrlReadWindowBytes) fill = kUrlReadWindowBytes;
        d->readCount = 0;
        const ssize_t got = pread(d->fd, d->readWindow, size_t(fill), off_t(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        d->readStart = pos;
        d->readCount = uint32_t(got);
    }
    return true;
}

} // namespace

UrlDownload *UrlDownloadStart(const char *url, uint64_t offset, ZELK_DOWNLOADPROC proc, void *user,
                              UrlSettings settings, int *error, ZELK_DOWNLOADINFO *failure) {
    const char *why = "";
    const CurlLibrary *curl = LoadCurlLibrary(&why);
    if (!curl) {
        Unusable(failure, settings.stallMs, why);
        *error = ZELK_ERROR_NOTAVAIL;
        return nullptr;
    }
    UrlDownload *d = new (std::nothrow) UrlDownload();
    if (!d) {
        Unusable(failure, settings.stallMs, "out of memory");
        *error = ZELK_ERROR_MEM;
        return nullptr;
    }
    d->curl = curl;
    d->fd = -1;
    d->offset = offset;
    d->proc = proc;
    d->user = user;
    if (settings.windowBytes < kUrlMinWindowBytes) settings.windowBytes = kUrlMinWindowBytes;
    d->settings = settings;
    const char *tmp = getenv("TMPDIR");
    d->folder = tmp && tmp[0] ? tmp : "/tmp";
    d->rangeStart = -1;
    d->lastActivity = Clock::now();
    d->lastByte = d->lastActivity;
    d->phase = Phase::Connecting;
    d->error = ZELK_OK;
    d->cause = ZELK_DOWNLOAD_RECEIVING;
    d->length = kUnknown;
    d->announced = kUnknown;
    if (!SetupHandles(d, url)) {
        FreeDownload(d);
        Unusable(failure, settings.stallMs, "not a URL that can be downloaded");
        *error = ZELK_ERROR_FILEOPEN;
        return nullptr;
    }
    d->thread = std::thread(RunTransfer, d);

    std::unique_lock<std::mutex> hold(d->lock);
    d->changed.wait(hold, [d] { return d->phase != Phase::Connecting; });
    bool opened = d->headersOk;
    int code = d->error != ZELK_OK ? d->error : ZELK_ERROR_FILEOPEN;
    hold.unlock();
    if (opened) return d;
    d->thread.join();
    hold.lock();
    DescribeLocked(d, failure);
    // A scheme curl refuses, say, ends before any connection: not a network failure.
    if (failure->state == ZELK_DOWNLOAD_BROKEN && !d->connected)
        failure->state = ZELK_DOWNLOAD_UNUSABLE;
    hold.unlock();
    FreeDownload(d);
    *error = code;
    return nullptr;
}

uint32_t UrlDownloadRead(UrlDownload *d, uint64_t pos, void *buffer, uint32_t length) {
    uint8_t *out = static_cast<uint8_t *>(buffer);
    std::unique_lock<std::mutex> hold(d->lock);
    uint64_t want = pos > ~uint64_t{0} - length ? ~uint64_t{0} : pos + length;
    d->changed.wait(hold, [&] { return d->size >= want || d->phase == Phase::Ended; });
    if (pos >= d->size) return 0;
    uint64_t there = d->size - pos;
    const uint32_t n = there < length ? static_cast<uint32_t>(there) : length;
    uint32_t done = 0;
    while (done < n) {
        const uint64_t at = pos + done;
        if (at >= d->flushed) {
            // The rest is in the memory window (flushed only grows, and never past size).
            memcpy(out + done, d->tail + (at - d->flushed), n - done);
            return n;
        }
        uint64_t part = d->flushed - at;
        if (part > n - done) part = n - done;
        const uint64_t limit = d->flushed;
        hold.unlock(); // the file below flushed never changes
        const bool read = ReadStored(d, at, out + done, part, limit);
        const int why = errno;
        hold.lock();
        if (!read) {
            FailStore(d, "read", why);
            d->stop.store(true); // the download cannot be read back: end it
            if (d->multi) d->curl->multiWakeup(d->multi);
            return done;
        }
        done += uint32_t(part);
    }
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

void UrlDownloadDescribe(UrlDownload *d, ZELK_DOWNLOADINFO *info) {
    std::lock_guard<std::mutex> hold(d->lock);
    DescribeLocked(d, info);
}

void UrlDownloadStop(UrlDownload *d, ZELK_DOWNLOADINFO *info) {
    d->stop.store(true);
    d->curl->multiWakeup(d->multi);
    d->thread.join();
    if (info) UrlDownloadDescribe(d, info);
    FreeDownload(d);
}
