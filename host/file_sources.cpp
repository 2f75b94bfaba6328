// The local sources of the file layer: a view of a file on disk, a view of a
// memory block, and the application's own file procedures.
#include "host_file.h"
#include "host_library.h"
#include "host_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

namespace {

const uint64_t kUnknown = ~uint64_t(0);

// ---- a view [start, start + length) of a file on disk ----

struct PathSource {
    FILE *stream;      // open for reading
    uint64_t start;    // file offset of the view's first byte
    uint64_t length;   // bytes in the view
    uint64_t position; // read position within the view
    uint64_t streamAt; // where `stream` stands, relative to the view; kUnknown after an error
};

uint32_t PathRead(void *state, void *buffer, uint32_t length) {
    PathSource *s = static_cast<PathSource *>(state);
    if (s->position >= s->length) return 0;
    const uint64_t left = s->length - s->position;
    const size_t want = left < length ? size_t(left) : size_t(length);
    if (s->streamAt != s->position) {
        if (fseeko(s->stream, off_t(s->start + s->position), SEEK_SET) != 0) {
            s->streamAt = kUnknown;
            return 0;
        }
        s->streamAt = s->position;
    }
    const size_t got = fread(buffer, 1, want, s->stream);
    s->position += got;
    s->streamAt = got == want ? s->position : kUnknown; // re-seek after a short read
    return uint32_t(got);
}

int PathSeek(void *state, uint64_t position) {
    PathSource *s = static_cast<PathSource *>(state);
    if (position > s->length) return 0;
    s->position = position; // the stream itself moves on the next read
    return 1;
}

uint64_t PathLength(void *state) {
    return static_cast<PathSource *>(state)->length;
}

void PathClose(void *state) {
    PathSource *s = static_cast<PathSource *>(state);
    fclose(s->stream);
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
    FILE *stream = fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        HostSetError(ZELK_ERROR_FILEOPEN);
        return nullptr;
    }
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        fclose(stream);
        HostSetError(ZELK_ERROR_FILEOPEN);
        return nullptr;
    }
    const uint64_t size = uint64_t(info.st_size);
    if (offset > size) {
        fclose(stream);
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    // Length 0 means "to the end"; a view reaching past the end stops there.
    const uint64_t rest = size - offset;
    PathSource *s = new (std::nothrow) PathSource{stream, offset, rest, 0, kUnknown};
    if (s == nullptr) {
        fclose(stream);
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
