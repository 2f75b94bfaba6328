// The test feed: a file over a copy of some data whose bytes "arrive" only when
// the test says so, standing in for a download without any network. Reads
// give only what has arrived and never wait; seeks succeed only within it.
#include "host_file.h"
#include "host_error.h"

#include <string.h>

#include <new>
#include <vector>

namespace {

struct FeedSource {
    std::vector<uint8_t> data; // the whole file, copied at open
    uint64_t arrived = 0;      // bytes readable so far; never more than data.size()
    uint64_t position = 0;     // read position, at most `arrived`
    bool receiving = true;     // false once the test has finished the download
};

uint32_t FeedRead(void *state, void *buffer, uint32_t length) {
    FeedSource *s = static_cast<FeedSource *>(state);
    const uint64_t left = s->arrived - s->position;
    const uint32_t got = left < length ? uint32_t(left) : length;
    if (got != 0) memcpy(buffer, s->data.data() + s->position, got);
    s->position += got;
    return got;
}

int FeedSeek(void *state, uint64_t position) {
    FeedSource *s = static_cast<FeedSource *>(state);
    if (position > s->arrived) return 0;
    s->position = position;
    return 1;
}

// While receiving, the length is that of the whole file; once the download is
// over, the file ends where its data stopped.
uint64_t FeedLength(void *state) {
    FeedSource *s = static_cast<FeedSource *>(state);
    return s->receiving ? s->data.size() : s->arrived;
}
uint64_t FeedAvailable(void *state) {
    return static_cast<FeedSource *>(state)->arrived;
}
int FeedReceiving(void *state) {
    return static_cast<FeedSource *>(state)->receiving ? 1 : 0;
}
uint32_t FeedFlags(void *) {
    return ZELK_FILE_PROGRESSIVE;
}
void FeedClose(void *state) {
    delete static_cast<FeedSource *>(state);
}

const HostFileSource kFeedSource = {FeedRead,      FeedSeek,  FeedLength, FeedAvailable,
                                    FeedReceiving, FeedFlags, FeedClose};

} // namespace

extern "C" {

ZELK_API ZELK_FILE ZELK_TestFileOpenFeed(const void *data, uint64_t length, uint32_t flags) {
    if (data == nullptr && length != 0) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    FeedSource *s = new (std::nothrow) FeedSource;
    if (s == nullptr) {
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    try {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        s->data.assign(bytes, bytes + length);
    } catch (...) {
        delete s;
        HostSetError(ZELK_ERROR_MEM);
        return nullptr;
    }
    ZELK_FILE file = HostFileCreate(&kFeedSource, s, flags);
    if (file != nullptr) HostSetError(ZELK_OK);
    return file;
}

ZELK_API void ZELK_TestFeedSetAvailable(ZELK_FILE file, uint64_t available) {
    // Data that has arrived does not go away: the count only grows, up to the size.
    HostFileWithSource(
        file, &kFeedSource,
        [](void *state, void *arg) {
            FeedSource *s = static_cast<FeedSource *>(state);
            uint64_t want = *static_cast<uint64_t *>(arg);
            if (want > s->data.size()) want = s->data.size();
            if (s->receiving && want > s->arrived) s->arrived = want;
        },
        &available);
}

ZELK_API void ZELK_TestFeedFinish(ZELK_FILE file) {
    HostFileWithSource(
        file, &kFeedSource,
        [](void *state, void *) { static_cast<FeedSource *>(state)->receiving = false; }, nullptr);
}

} // extern "C"
