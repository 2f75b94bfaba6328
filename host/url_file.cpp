// URL sources of the file layer.
//
// MINIMAL VERSION: no download source exists yet, so every URL open fails with
// ZELK_ERROR_FILEOPEN. The HTTP download source replaces this file; it builds
// its files with HostFileCreate over a HostFileSource (see host_file.h).
#include "host_file.h"
#include "host_library.h"

#include <atomic>

namespace {
std::atomic<uint32_t> gConnectTimeoutMs{5000}; // time allowed to connect
std::atomic<uint32_t> gStallTimeoutMs{5000};   // time a transfer may stall
} // namespace

ZELK_FILE HostFileOpenUrl(const char *url, uint32_t, uint32_t, ZELK_DOWNLOADPROC, void *,
                          uint32_t) {
    HostSetError(url == nullptr ? ZELK_ERROR_ILLPARAM : ZELK_ERROR_FILEOPEN);
    return nullptr;
}

extern "C" ZELK_API void ZELK_SetNetTimeouts(uint32_t connectMs, uint32_t stallMs) {
    gConnectTimeoutMs = connectMs;
    gStallTimeoutMs = stallMs;
    HostSetError(ZELK_OK);
}
