// File records and the file-layer slots of the core table. A file handle is a
// number that is never reused, looked up in a table under a mutex, so that a
// stale or made-up handle fails cleanly instead of touching freed memory.
#include "host_file.h"
#include "host_error.h"
#include "host_stream.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct FileRecord {
    std::mutex lock; // held for every operation on the file
    const HostFileSource *ops = nullptr;
    void *state = nullptr;  // the source's own, released by ops->close
    bool open = true;       // false once closed (the record may outlive it)
    uint64_t position = 0;  // read position, bytes from the start of the data
    bool shortRead = false; // the last read gave less than asked (cleared by a seek)
    uint32_t openFlags = 0; // flags given when the file was opened
    uint32_t rate = 0;      // bytes per second, last given by FileSetRate
    uint32_t stream = 0;    // bound stream handle, 0 when none
    uint64_t reads = 0;     // FileRead calls made
    bool failSeeks = false; // test control: every FileSeek fails
};

std::mutex gTableLock;
std::map<uintptr_t, std::shared_ptr<FileRecord>> gFiles; // guarded by gTableLock
uintptr_t gNextHandle = 0x1000;                          // guarded by gTableLock; never reused
std::atomic<uint32_t> gLastOpenFlags{0}; // test control: flags of the last file opened

std::shared_ptr<FileRecord> Find(ZELK_FILE file) {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = gFiles.find(reinterpret_cast<uintptr_t>(file));
    if (it == gFiles.end()) return nullptr;
    return it->second;
}

// Looks the file up and locks it; sets ZELK_ERROR_HANDLE when it is unknown.
struct LockedFile {
    std::shared_ptr<FileRecord> record;
    std::unique_lock<std::mutex> guard;
    explicit LockedFile(ZELK_FILE file) : record(Find(file)) {
        if (record) {
            guard = std::unique_lock<std::mutex>(record->lock);
            if (!record->open) {
                guard.unlock();
                record.reset();
            }
        }
        if (!record) HostSetError(ZELK_ERROR_HANDLE);
    }
    explicit operator bool() const { return record != nullptr; }
    FileRecord *operator->() const { return record.get(); }
};

const uint64_t kUnknown = ~uint64_t(0);

uint64_t SourceLength(const FileRecord &f) {
    return f.ops->length ? f.ops->length(f.state) : kUnknown;
}
uint64_t SourceAvailable(const FileRecord &f) {
    return f.ops->available ? f.ops->available(f.state) : kUnknown;
}

} // namespace

ZELK_FILE HostFileCreate(const HostFileSource *ops, void *state, uint32_t openFlags) {
    std::shared_ptr<FileRecord> record(new (std::nothrow) FileRecord);
    if (!record) {
        ops->close(state);
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    record->ops = ops;
    record->state = state;
    record->openFlags = openFlags;
    gLastOpenFlags.store(openFlags);
    std::lock_guard<std::mutex> guard(gTableLock);
    const uintptr_t handle = gNextHandle++;
    gFiles.emplace(handle, std::move(record));
    return reinterpret_cast<ZELK_FILE>(handle);
}

bool HostFileWithSource(ZELK_FILE file, const HostFileSource *ops,
                        void (*fn)(void *state, void *arg), void *arg) {
    LockedFile f(file);
    if (!f) return false;
    if (f->ops != ops) {
        HostSetError(ZELK_ERROR_HANDLE);
        return false;
    }
    fn(f->state, arg);
    return true;
}

void HostFileClose(ZELK_FILE file) {
    std::shared_ptr<FileRecord> record;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        auto it = gFiles.find(reinterpret_cast<uintptr_t>(file));
        if (it == gFiles.end()) {
            HostSetError(ZELK_ERROR_HANDLE);
            return;
        }
        record = std::move(it->second);
        gFiles.erase(it);
    }
    // Waits for an operation in progress on another thread, then closes.
    std::lock_guard<std::mutex> guard(record->lock);
    if (record->stream != 0) HostStreamForgetFile(record->stream, file);
    record->open = false;
    record->ops->close(record->state);
    record->state = nullptr;
}

int HostFileBindStream(ZELK_FILE file, uint32_t stream) {
    uint32_t before;
    {
        LockedFile f(file);
        if (!f) return 0;
        before = f->stream;
    }
    ZELK_FILE previous = nullptr;
    if (!HostStreamBindFile(stream, file, &HostFileClose, &previous)) return 0;
    if (previous != nullptr && previous != file) HostFileUnbindStream(previous, stream);
    if (before != 0 && before != stream) HostStreamForgetFile(before, file);
    LockedFile f(file);
    if (!f) return 0;
    f->stream = stream;
    return 1;
}

void HostFileUnbindStream(ZELK_FILE file, uint32_t stream) {
    std::shared_ptr<FileRecord> record = Find(file);
    if (!record) return;
    std::lock_guard<std::mutex> guard(record->lock);
    if (record->stream == stream) record->stream = 0;
}

uint32_t HostFileFlags(ZELK_FILE file) {
    LockedFile f(file);
    if (!f) return 0;
    const uint32_t source = f->ops->flags ? f->ops->flags(f->state) : 0;
    return (source & ZELK_FILE_PROGRESSIVE) | (f->openFlags & ZELK_FILE_RESTRATE);
}

uint32_t HostFileRead(ZELK_FILE file, void *buffer, uint32_t length) {
    LockedFile f(file);
    if (!f) return 0;
    f->reads++;
    if (length == 0) return 0;
    if (buffer == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    uint32_t got = f->ops->read(f->state, buffer, length);
    if (got > length) got = length; // a source never gives more; never trust it to
    f->position += got;
    f->shortRead = got < length;
    return got;
}

int HostFileSeek(ZELK_FILE file, uint64_t position) {
    LockedFile f(file);
    if (!f) return 0;
    if (f->failSeeks || f->ops->seek == nullptr || !f->ops->seek(f->state, position)) {
        HostSetError(ZELK_ERROR_POSITION);
        return 0;
    }
    f->position = position;
    f->shortRead = false;
    return 1;
}

uint64_t HostFilePos(ZELK_FILE file, uint32_t mode) {
    LockedFile f(file);
    if (!f) return kUnknown;
    switch (mode) {
    case ZELK_FILEPOS_CURRENT:
        return f->position;
    case ZELK_FILEPOS_AVAILABLE:
        return SourceAvailable(*f.record);
    case ZELK_FILEPOS_END:
        return SourceLength(*f.record);
    case ZELK_FILEPOS_RECEIVING:
        return (f->ops->receiving && f->ops->receiving(f->state)) ? 1 : 0;
    default:
        HostSetError(ZELK_ERROR_ILLPARAM);
        return kUnknown;
    }
}

int HostFileAtEnd(ZELK_FILE file) {
    LockedFile f(file);
    if (!f) return 1; // nothing more can be read from an unknown file
    const uint64_t length = SourceLength(*f.record);
    if (length != kUnknown) return f->position >= length ? 1 : 0;
    // Length unknown: the end shows only as a short read while nothing arrives.
    const bool receiving = f->ops->receiving && f->ops->receiving(f->state);
    return (f->shortRead && !receiving) ? 1 : 0;
}

int HostFileSetRate(ZELK_FILE file, uint32_t bytesPerSecond, uint32_t) {
    LockedFile f(file);
    if (!f) return 0;
    f->rate = bytesPerSecond;
    return 1;
}

extern "C" {

ZELK_API void ZELK_TestFileFailSeeks(ZELK_FILE file, int fail) {
    LockedFile f(file);
    if (f) f->failSeeks = fail != 0;
}

ZELK_API uint64_t ZELK_TestFileReadCount(ZELK_FILE file) {
    LockedFile f(file);
    return f ? f->reads : 0;
}

ZELK_API uint32_t ZELK_TestFileRate(ZELK_FILE file) {
    LockedFile f(file);
    return f ? f->rate : 0;
}

ZELK_API uint32_t ZELK_TestFileStream(ZELK_FILE file) {
    LockedFile f(file);
    return f ? f->stream : 0;
}

ZELK_API uint32_t ZELK_TestTakeOpenFlags(void) {
    return gLastOpenFlags.exchange(0);
}

ZELK_API uint32_t ZELK_TestOpenFileCount(void) {
    std::lock_guard<std::mutex> guard(gTableLock);
    return uint32_t(gFiles.size());
}

} // extern "C"
