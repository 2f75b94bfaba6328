// Opens arbitrary bytes as an .m4a stream through the host and plays it.
//
// Input: the file, then 4 control bytes (little-endian) that steer the run: the
// output format, whether the file is a memory block or a progressive download
// that arrives in steps (while the stream is made, from another thread), the request sizes and the
// seeks. The stream is read to its end with varying request sizes; a second stream over the same
// bytes as a memory block, read in large requests, must deliver the same output. The first stream
// is then repositioned a few times (each seek tested first), queried and freed; every host file and
// stream must be gone afterwards. Each request buffer is allocated at exactly its length so that
// AddressSanitizer reports a write past it.
#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "stream/stream_create.h"

#include <zelk.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMaxCalls = 3000;      // requests per input
constexpr uint64_t kMaxOutput = 8u << 20; // bytes of output per input
constexpr uint32_t kMaxStalls = 64;       // requests in a row that bring nothing

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "fuzz_stream: %s\n", what);
    abort();
}

struct Steer {
    uint32_t state; // xorshift state, never 0
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Mostly ordinary request sizes, sometimes a few bytes (less than a frame),
    // sometimes large (several packets at once).
    uint32_t RequestSize() {
        const uint32_t r = Next();
        switch (r & 7) {
        case 0:
            return 1 + (r >> 8) % 16;
        case 1:
            return 1 + (r >> 8) % 1000;
        case 2:
            return 4096u << ((r >> 8) % 5); // whole packets of 16-bit stereo and more
        case 3:
            return 1 + (r >> 8) % 200000;
        default:
            return 1 + (r >> 8) % 40000;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t control = 0x2f6b1d35;
    if (size >= 4) {
        size -= 4;
        control = (uint32_t)data[size] | (uint32_t)data[size + 1] << 8 |
                  (uint32_t)data[size + 2] << 16 | (uint32_t)data[size + 3] << 24;
    }
    Steer steer{control | 1};
    const uint32_t flags = (control & 1) ? ZELK_SAMPLE_FLOAT : 0;
    const bool progressive = (control & 6) == 6; // a quarter of the runs
    const uint32_t filesBefore = ZELK_TestOpenFileCount();
    const uint32_t streamsBefore = ZELK_TestLiveStreamCount();

    uint32_t handle = 0;
    ZELK_FILE feed = nullptr;
    uint64_t available = 0;
    bool cutShort = false; // a download that ended before the whole file came
    if (progressive) {
        // A download: the first part has arrived, the rest comes while playing.
        ZELK_FILE file = ZELK_TestFileOpenFeed(data, size, 0);
        if (file == nullptr) Fail("feed file not opened");
        feed = file;
        available = size - size / (2 + (control >> 3) % 4);
        ZELK_TestFeedSetAvailable(feed, available);
        // Sometimes the download stops there: the file ends short for good.
        if ((control >> 5) & 1) {
            ZELK_TestFeedFinish(feed);
            cutShort = available < size;
            feed = nullptr; // nothing more arrives
        }
        // The download goes on while the stream is made, as a real one does:
        // creation waits for the bytes it needs (the rest of the movie box,
        // say), and they come in a few steps from another thread.
        std::atomic<uint64_t> arrived{available};
        std::atomic<bool> created{false};
        std::thread download;
        if (feed != nullptr) {
            download = std::thread([&] {
                uint64_t n = available;
                while (!created.load() && n < size) {
                    const struct timespec pause = {0, 200 * 1000};
                    nanosleep(&pause, nullptr);
                    n += 1 + (size - n) / 4;
                    ZELK_TestFeedSetAvailable(file, n);
                    arrived.store(n);
                }
            });
        }
        handle = CreateAlacStream(file, flags);
        created.store(true);
        if (download.joinable()) download.join();
        available = arrived.load();
        if (available == size && feed != nullptr) {
            ZELK_TestFeedFinish(feed);
            feed = nullptr; // nothing more arrives
        }
        if (handle == 0) FileClose(file);
    } else {
        handle = ZELK_ALAC_StreamCreateFile(1, data, 0, size, flags);
    }

    if (handle != 0) {
        ZELK_STREAMINFO info;
        memset(&info, 0, sizeof info);
        if (!ZELK_StreamGetInfo(handle, &info)) Fail("no information for a live stream");
        if (info.chans < 1 || info.chans > 8) Fail("channel count out of range");
        const uint32_t bytesPerSample = (flags & ZELK_SAMPLE_FLOAT) ? 4 : 2;
        const uint64_t bytesPerFrame = (uint64_t)bytesPerSample * info.chans;
        const uint64_t length = ZELK_StreamGetLength(handle, 0);
        float bitrate = 0;
        ZELK_StreamGetAttribute(handle, ZELK_ATTRIB_BITRATE, &bitrate, 0);

        // Play to the end (or the output limit) with varying request sizes,
        // feeding a download as it stalls.
        std::vector<uint8_t> played;
        bool playedToEnd = false;
        uint32_t stalls = 0;
        for (uint32_t call = 0; call < kMaxCalls && played.size() < kMaxOutput; call++) {
            const uint32_t request = steer.RequestSize();
            uint8_t *buffer = (uint8_t *)malloc(request);
            const uint32_t got = ZELK_StreamGetData(handle, buffer, request);
            if (got != 0xffffffffu && got <= request)
                played.insert(played.end(), buffer, buffer + got);
            free(buffer);
            if (got == 0xffffffffu) Fail("the stream handle went bad");
            if (got > request) Fail("more bytes than asked for");
            if (got % bytesPerSample != 0) Fail("a sample split between two requests");
            if (ZELK_StreamHasEnded(handle)) {
                playedToEnd = true;
                break;
            }
            stalls = got == 0 ? stalls + 1 : 0;
            if (feed != nullptr && available < size && (stalls > 0 || (steer.Next() & 3) == 0)) {
                available += 1 + steer.Next() % (size - available);
                ZELK_TestFeedSetAvailable(feed, available);
                if (available == size) ZELK_TestFeedFinish(feed);
                stalls = 0;
            }
            if (stalls > kMaxStalls) break;
        }

        // The same bytes as a memory block, read in large fixed requests, must
        // give the same output: neither the request sizes nor the way the
        // file arrives may change what is delivered (a download cut short may
        // only end sooner).
        const uint32_t again = ZELK_ALAC_StreamCreateFile(1, data, 0, size, flags);
        if (again != 0) {
            std::vector<uint8_t> whole;
            const uint32_t request = 1u << 20;
            uint8_t *buffer = (uint8_t *)malloc(request);
            bool wholeToEnd = false;
            for (uint32_t call = 0; call < kMaxCalls && whole.size() < kMaxOutput; call++) {
                const uint32_t got = ZELK_StreamGetData(again, buffer, request);
                if (got == 0xffffffffu || got > request) Fail("the second stream misbehaves");
                whole.insert(whole.end(), buffer, buffer + got);
                if (ZELK_StreamHasEnded(again)) {
                    wholeToEnd = true;
                    break;
                }
                if (got == 0) break;
            }
            free(buffer);
            const size_t common = played.size() < whole.size() ? played.size() : whole.size();
            if (common != 0 && memcmp(played.data(), whole.data(), common) != 0)
                Fail("the output depends on the request sizes or on how the file arrives");
            if (!cutShort && playedToEnd && wholeToEnd && played.size() != whole.size())
                Fail("two plays of the same file end at different lengths");
            if (!ZELK_StreamFree(again)) Fail("second stream not freed");
        }

        // Seeks, each tested first, with a little playing after each.
        const uint32_t seeks = 1 + (control >> 6) % 4;
        for (uint32_t n = 0; n < seeks; n++) {
            const uint64_t target = steer.Next() % (length + length / 8 + 1);
            const uint32_t mode = (steer.Next() & 7) == 0 ? 0x100 : 0;
            ZELK_StreamCanSetPosition(handle, target, mode);
            const uint64_t landed = ZELK_StreamSetPosition(handle, target, 0);
            if (landed != ~0ull) {
                if (landed > target) Fail("a seek landed after its target");
                if (landed % bytesPerFrame != 0) Fail("a seek landed inside a frame");
            }
            const uint32_t request = steer.RequestSize();
            uint8_t *buffer = (uint8_t *)malloc(request);
            const uint32_t got = ZELK_StreamGetData(handle, buffer, request);
            free(buffer);
            if (got != 0xffffffffu && (got > request || got % bytesPerSample != 0))
                Fail("a request after a seek misbehaves");
        }
        if (!ZELK_StreamFree(handle)) Fail("stream not freed");
    }
    if (ZELK_TestLiveStreamCount() != streamsBefore) Fail("a stream was left alive");
    if (ZELK_TestOpenFileCount() != filesBefore) Fail("a host file was left open");
    return 0;
}
