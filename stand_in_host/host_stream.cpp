// Host streams: the records plug-ins create with NewStream, and the
// application calls that pull audio from them and query them through their
// callbacks. Calls for one stream never overlap (each takes the stream's own
// lock), which is what a plug-in relies on; different streams run freely.
#include "host_error.h"
#include "host_stream.h"

#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct StreamRecord {
    std::recursive_mutex lock;                       // held while a callback runs
    uint32_t rate = 0;                               // samples per second
    uint32_t channels = 0;                           // channels per frame
    uint32_t flags = 0;                              // stream flags given to NewStream
    ZELK_STREAMPROC proc = nullptr;                  // the sample procedure
    void *user = nullptr;                            // first argument of every callback
    const ZELK_STREAMCALLBACKS *callbacks = nullptr; // may be null: no callbacks at all
    bool ended = false;                              // the procedure reported the end
    bool freed = false;                              // the free callback has run
    // Guarded by gTableLock, not by `lock`, so the file layer can reach them.
    ZELK_FILE file = nullptr;               // bound file, closed with the stream
    void (*closeFile)(ZELK_FILE) = nullptr; // how file is closed; set with file
    uint32_t plugin = 0;                    // loaded plug-in that made it, or 0
    // Run last when the stream is freed, newest first (what the application's
    // side tied to the stream, such as Java buffers and callback wrappers).
    std::vector<std::pair<void (*)(void *), void *>> cleanups;
};

std::mutex gTableLock;
std::map<uint32_t, std::shared_ptr<StreamRecord>> gStreams; // guarded by gTableLock
uint32_t gNextHandle = 1;                                   // guarded by gTableLock

std::shared_ptr<StreamRecord> Find(uint32_t handle) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(handle);
    return it == gStreams.end() ? nullptr : it->second;
}

// Looks the stream up and locks it; ZELK_ERROR_HANDLE when unknown or freed.
struct LockedStream {
    std::shared_ptr<StreamRecord> record;
    std::unique_lock<std::recursive_mutex> guard;
    explicit LockedStream(uint32_t handle) : record(Find(handle)) {
        if (record) {
            guard = std::unique_lock<std::recursive_mutex>(record->lock);
            if (record->freed) {
                guard.unlock();
                record.reset();
            }
        }
        if (!record) HostSetError(ZELK_ERROR_HANDLE);
    }
    explicit operator bool() const { return record != nullptr; }
    StreamRecord *operator->() const { return record.get(); }
};

// The callbacks table's slot, or null (with ZELK_ERROR_NOTAVAIL) when absent.
template <typename Fn> Fn Callback(const StreamRecord &s, Fn ZELK_STREAMCALLBACKS::*slot) {
    Fn fn = s.callbacks ? s.callbacks->*slot : nullptr;
    if (fn == nullptr) HostSetError(ZELK_ERROR_NOTAVAIL);
    return fn;
}

const uint64_t kAllOnes = ~uint64_t(0);

} // namespace

uint32_t HostNewStream(uint32_t rate, uint32_t channels, uint32_t flags, ZELK_STREAMPROC proc,
                       void *user, const void *callbacks) {
    if (rate == 0 || channels == 0 || proc == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    std::shared_ptr<StreamRecord> s(new (std::nothrow) StreamRecord);
    if (!s) {
        HostSetError(ZELK_ERROR_MEM);
        return 0;
    }
    s->rate = rate;
    s->channels = channels;
    s->flags = flags;
    s->proc = proc;
    s->user = user;
    s->callbacks = static_cast<const ZELK_STREAMCALLBACKS *>(callbacks);
    std::lock_guard<std::mutex> guard(gTableLock);
    // Handles are not reused while a stream holds them; 0 is never a handle.
    while (gNextHandle == 0 || gStreams.count(gNextHandle))
        gNextHandle++;
    const uint32_t handle = gNextHandle++;
    gStreams.emplace(handle, std::move(s));
    HostSetError(ZELK_OK);
    return handle;
}

bool HostStreamBindFile(uint32_t stream, ZELK_FILE file, void (*closeFile)(ZELK_FILE),
                        ZELK_FILE *previous) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(stream);
    if (it == gStreams.end()) {
        HostSetError(ZELK_ERROR_HANDLE);
        return false;
    }
    *previous = it->second->file;
    it->second->file = file;
    it->second->closeFile = closeFile;
    return true;
}

bool HostStreamFile(uint32_t stream, ZELK_FILE *file) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(stream);
    if (it == gStreams.end()) {
        HostSetError(ZELK_ERROR_HANDLE);
        return false;
    }
    *file = it->second->file;
    return true;
}

void HostStreamForgetFile(uint32_t stream, ZELK_FILE file) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(stream);
    if (it != gStreams.end() && it->second->file == file) it->second->file = nullptr;
}

bool HostStreamAddCleanup(uint32_t stream, void (*fn)(void *), void *arg) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(stream);
    if (it == gStreams.end()) {
        HostSetError(ZELK_ERROR_HANDLE);
        return false;
    }
    it->second->cleanups.emplace_back(fn, arg);
    return true;
}

void HostStreamSetPlugin(uint32_t stream, uint32_t plugin) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gStreams.find(stream);
    if (it != gStreams.end()) it->second->plugin = plugin;
}

void HostStreamFreeAllOfPlugin(uint32_t plugin) {
    std::vector<uint32_t> handles;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        for (auto &entry : gStreams)
            if (entry.second->plugin == plugin) handles.push_back(entry.first);
    }
    for (uint32_t handle : handles)
        ZELK_StreamFree(handle);
}

extern "C" {

ZELK_API uint32_t ZELK_StreamGetData(uint32_t handle, void *buffer, uint32_t length) {
    LockedStream s(handle);
    if (!s) return ~uint32_t(0);
    if (buffer == nullptr && length != 0) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return ~uint32_t(0);
    }
    HostSetError(ZELK_OK);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t filled = 0;
    while (filled < length && !s->ended) {
        const uint32_t room = length - filled;
        const uint32_t result = s->proc(handle, out + filled, room, s->user);
        uint32_t bytes = result & ~ZELK_STREAMPROC_END;
        if (bytes > room) bytes = room; // a procedure claiming more than it was given
        filled += bytes;
        if (result & ZELK_STREAMPROC_END) s->ended = true;
        if (bytes == 0) break; // nothing has arrived yet: ask again later
    }
    return filled;
}

ZELK_API int ZELK_StreamHasEnded(uint32_t handle) {
    LockedStream s(handle);
    if (!s) return 0;
    HostSetError(ZELK_OK);
    return s->ended ? 1 : 0;
}

ZELK_API uint64_t ZELK_StreamGetLength(uint32_t handle, uint32_t mode) {
    LockedStream s(handle);
    if (!s) return kAllOnes;
    auto fn = Callback(*s.record, &ZELK_STREAMCALLBACKS::getLength);
    if (fn == nullptr) return kAllOnes;
    HostSetError(ZELK_OK); // the plug-in reports its own failures
    return fn(s->user, mode);
}

ZELK_API int ZELK_StreamGetInfo(uint32_t handle, ZELK_STREAMINFO *info) {
    LockedStream s(handle);
    if (!s) return 0;
    if (info == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    memset(info, 0, sizeof *info);
    info->freq = s->rate;
    info->chans = s->channels;
    info->flags = s->flags;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        info->plugin = s->plugin;
    }
    HostSetError(ZELK_OK);
    // The host's own fields are known without the plug-in; its words (type
    // code, source resolution) stay 0 when it offers no information callback.
    if (s->callbacks && s->callbacks->getInfo) s->callbacks->getInfo(s->user, info);
    return 1;
}

ZELK_API int ZELK_StreamGetAttribute(uint32_t handle, uint32_t attribute, float *value,
                                     uint32_t size) {
    LockedStream s(handle);
    if (!s) return 0;
    auto fn = Callback(*s.record, &ZELK_STREAMCALLBACKS::getAttribute);
    if (fn == nullptr) return 0;
    if (value == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    HostSetError(ZELK_OK);
    return fn(s->user, attribute, value, size) != 0 ? 1 : 0;
}

ZELK_API int ZELK_StreamCanSetPosition(uint32_t handle, uint64_t position, uint32_t mode) {
    LockedStream s(handle);
    if (!s) return 0;
    auto fn = Callback(*s.record, &ZELK_STREAMCALLBACKS::canSetPosition);
    if (fn == nullptr) return 0;
    HostSetError(ZELK_OK);
    return fn(s->user, position, mode) != 0 ? 1 : 0;
}

ZELK_API uint64_t ZELK_StreamSetPosition(uint32_t handle, uint64_t position, uint32_t mode) {
    LockedStream s(handle);
    if (!s) return kAllOnes;
    auto fn = Callback(*s.record, &ZELK_STREAMCALLBACKS::setPosition);
    if (fn == nullptr) return kAllOnes;
    HostSetError(ZELK_OK);
    const uint64_t reached = fn(s->user, position, mode);
    if (reached != kAllOnes) s->ended = false;
    return reached;
}

ZELK_API int ZELK_StreamFree(uint32_t handle) {
    std::shared_ptr<StreamRecord> s;
    ZELK_FILE file;
    void (*closeFile)(ZELK_FILE);
    std::vector<std::pair<void (*)(void *), void *>> cleanups;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        auto it = gStreams.find(handle);
        if (it == gStreams.end()) {
            HostSetError(ZELK_ERROR_HANDLE);
            return 0;
        }
        s = std::move(it->second);
        gStreams.erase(it);
        file = s->file;
        closeFile = s->closeFile;
        s->file = nullptr;
        cleanups.swap(s->cleanups);
    }
    {
        // Waits for a call in progress on another thread before freeing.
        std::lock_guard<std::recursive_mutex> guard(s->lock);
        s->freed = true;
        if (s->callbacks && s->callbacks->free) s->callbacks->free(s->user);
    }
    // The stream owned its file: close it only after the plug-in let go of it.
    if (file != nullptr) closeFile(file);
    // The file may have read from what these keep alive until it closed.
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
        it->first(it->second);
    HostSetError(ZELK_OK);
    return 1;
}

ZELK_API uint32_t ZELK_TestLiveStreamCount(void) {
    std::lock_guard<std::mutex> guard(gTableLock);
    return uint32_t(gStreams.size());
}

} // extern "C"
