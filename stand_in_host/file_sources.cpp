// The local sources of the file layer: a view of a file on disk, a view of a
// memory block, and the application's own file procedures.
#include "host_file.h"
#include "host_error.h"
#include "host_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

const uint64_t kUnknown = ~uint64_t(0);

// ---- a view [start, start + length) of a file on disk ----
//
// Read in blocks of kPathBlockBytes with pread, so that the plug-in's small
// reads (a few bytes in the box walk, a packet at a time in playback) cost one
// system call per block rather than one per 4 KiB of stdio's default buffer;
// a request of a block or more goes straight to the caller's buffer. 64 KiB
// measured best: as fast as mapping the file, and faster than 128 or 256 KiB
// (whose buffers malloc maps on their own). The file is read, not mapped: a
// file that shrinks while it plays then reads short instead of faulting.

constexpr uint32_t kPathBlockBytes = 64 * 1024;

struct PathSource {
    int fd;              // open for reading
    uint64_t start;      // file offset of the view's first byte
    uint64_t length;     // bytes in the view
    uint64_t position;   // read position within the view
    uint8_t *block;      // kPathBlockBytes of the view; null until a small read needs it
    uint64_t blockAt;    // view position of block[0]
    uint32_t blockCount; // bytes valid in block
};

// pread of up to n bytes at view position `at`, retried when interrupted;
// the count read, 0 at the end or on failure.
uint32_t ReadAt(const PathSource *s, uint8_t *out, uint32_t n, uint64_t at) {
    for (;;) {
        const ssize_t got = pread(s->fd, out, n, off_t(s->start + at));
        if (got >= 0) return uint32_t(got);
        if (errno != EINTR) return 0;
    }
}

uint32_t PathRead(void *state, void *buffer, uint32_t length) {
    PathSource *s = static_cast<PathSource *>(state);
    if (s->position >= s->length) return 0;
    const uint64_t left = s->length - s->position;
    const uint32_t want = left < length ? uint32_t(left) : length;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < want) {
        const uint64_t at = s->position + done;
        if (at >= s->blockAt && at < s->blockAt + s->blockCount) {
            const uint64_t offset = at - s->blockAt;
            uint32_t n = uint32_t(s->blockCount - offset);
            if (n > want - done) n = want - done;
            memcpy(out + done, s->block + offset, n);
            done += n;
            continue;
        }
        const uint32_t rest = want - done;
        if (rest >= kPathBlockBytes) {
            const uint32_t got = ReadAt(s, out + done, rest, at);
            done += got;
            if (got == 0) break;
            continue;
        }
        if (s->block == nullptr) {
            s->block = static_cast<uint8_t *>(malloc(kPathBlockBytes));
            if (s->block == nullptr) { // no room for a block: read what was asked alone
                done += ReadAt(s, out + done, rest, at);
                break;
            }
        }
        const uint64_t viewLeft = s->length - at;
        s->blockCount = 0;
        s->blockAt = at;
        s->blockCount = ReadAt(
            s, s->block, viewLeft < kPathBlockBytes ? uint32_t(viewLeft) : kPathBlockBytes, at);
        if (s->blockCount == 0) break; // the file ends early or cannot be read
    }
    s->position += done;
    return done;
}

int PathSeek(void *state, uint64_t position) {
    PathSource *s = static_cast<PathSource *>(state);
    if (position > s->length) return 0;
    s->position = position; // the block stays: a seek back into it reads nothing
    return 1;
}

uint64_t PathLength(void *state) {
    return static_cast<PathSource *>(state)->length;
}

void PathClose(void *state) {
    PathSource *s = static_cast<PathSource *>(state);
    close(s->fd);
    free(s->block);
    delete s;
}

const HostFileSource kPathSource = {PathRead, PathSeek, PathLength, nullptr,
                                    nullptr,  nullptr,  PathClose};

ZELK_FILE OpenPath(const void *name, uint64_t offset, uint64_t length, uint32_t flags) {
    std::string path;
    if (flags & ZELK_UNICODE) {
        if (!Utf16ToUtf8(static_cast<const uint16_t *>(name), &path)) {
            HostSetError(ZELK_ERROR_ILLPARAM);
            return nullptr;
        }
    } else {
        path = static_cast<const char *>(name);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HostSetError(ZELK_ERROR_FILEOPEN);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        HostSetError(ZELK_ERROR_FILEOPEN);
        return nullptr;
    }
    const uint64_t size = uint64_t(info.st_size);
    if (offset > size) {
        close(fd);
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    // Length 0 means "to the end"; a view reaching past the end stops there.
    const uint64_t rest = size - offset;
    PathSource *s = new (std::nothrow) PathSource{fd, offset, rest, 0, nullptr, 0, 0};
    if (s == nullptr) {
        close(fd);
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    if (length != 0 && length < rest) s->length = length;
    return HostFileCreate(&kPathSource, s, flags);
}

// ---- a view of a memory block, not copied ----

struct MemorySource {
    const uint8_t *data; // first byte of the view; the caller keeps it alive
    uint64_t length;     // bytes in the view
    uint64_t position;   // read position within the view
};

uint32_t MemoryRead(void *state, void *buffer, uint32_t length) {
    MemorySource *s = static_cast<MemorySource *>(state);
    const uint64_t left = s->length - s->position;
    const uint32_t got = left < length ? uint32_t(left) : length;
    memcpy(buffer, s->data + s->position, got);
    s->position += got;
    return got;
}

int MemorySeek(void *state, uint64_t position) {
    MemorySource *s = static_cast<MemorySource *>(state);
    if (position > s->length) return 0;
    s->position = position;
    return 1;
}

uint64_t MemoryLength(void *state) {
    return static_cast<MemorySource *>(state)->length;
}
void MemoryClose(void *state) {
    delete static_cast<MemorySource *>(state);
}

const HostFileSource kMemorySource = {MemoryRead, MemorySeek, MemoryLength, nullptr,
                                      nullptr,    nullptr,    MemoryClose};

ZELK_FILE OpenMemory(const void *data, uint64_t offset, uint64_t length, uint32_t flags) {
    // A memory block has no end of its own to run to: its length is required.
    if (length == 0 || offset > ~uintptr_t(0) - uintptr_t(data)) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    MemorySource *s =
        new (std::nothrow) MemorySource{static_cast<const uint8_t *>(data) + offset, length, 0};
    if (s == nullptr) {
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    return HostFileCreate(&kMemorySource, s, flags);
}

// ---- the application's file procedures ----

struct ProcsSource {
    ZELK_FILEPROCS procs; // copied: the caller's table need not outlive the call
    void *user;           // handed back to every procedure
};

uint32_t ProcsRead(void *state, void *buffer, uint32_t length) {
    ProcsSource *s = static_cast<ProcsSource *>(state);
    return s->procs.read(buffer, length, s->user);
}

int ProcsSeek(void *state, uint64_t position) {
    ProcsSource *s = static_cast<ProcsSource *>(state);
    return s->procs.seek != nullptr && s->procs.seek(position, s->user) ? 1 : 0;
}

uint64_t ProcsLength(void *state) {
    ProcsSource *s = static_cast<ProcsSource *>(state);
    return s->procs.length ? s->procs.length(s->user) : kUnknown;
}

void ProcsClose(void *state) {
    ProcsSource *s = static_cast<ProcsSource *>(state);
    if (s->procs.close) s->procs.close(s->user);
    delete s;
}

const HostFileSource kProcsSource = {ProcsRead, ProcsSeek, ProcsLength, nullptr,
                                     nullptr,   nullptr,   ProcsClose};

} // namespace

ZELK_FILE HostFileOpen(uint32_t memory, const void *file, uint64_t offset, uint64_t length,
                       uint32_t flags, uint32_t) {
    if (file == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    return memory ? OpenMemory(file, offset, length, flags) : OpenPath(file, offset, length, flags);
}

ZELK_FILE HostFileOpenProcs(uint32_t system, uint32_t flags, const ZELK_FILEPROCS *procs,
                            void *user, uint32_t) {
    // Only the unbuffered system, in which every read goes straight to the
    // application, exists in this host. Nothing of a refused table is called.
    if (system != 0 || procs == nullptr || procs->read == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    ProcsSource *s = new (std::nothrow) ProcsSource{*procs, user};
    if (s == nullptr) {
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    return HostFileCreate(&kProcsSource, s, flags);
}
