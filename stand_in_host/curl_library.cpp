/*
 * Binds libcurl at run time: the first call opens the library, looks up its functions into one
 * shared table and runs libcurl's global initialisation. Load does this once under a once_flag,
 * and concurrent first callers wait for it. Afterwards the table, the flag and the failure text
 * are only read, so later calls need no lock. A failed attempt is not repeated.
 */
#include "curl_library.h"

#include <dlfcn.h>
#include <stdio.h>

#include <mutex>

namespace {

// Sonames of libcurl's current interface: the OpenSSL build, then the GnuTLS one.
const char *const kSonames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

std::once_flag gLoadOnce;
CurlLibrary gLibrary;
bool gLoaded = false;
char gWhy[512] = "";

// Fn is deduced from the slot, so the cast follows the slot's declared type; dlsym checks no
// signature.
template <typename Fn> bool Find(void *library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    if (slot == nullptr)
        snprintf(gWhy, sizeof gWhy, "libcurl has no %s (7.68 or later is needed)", name);
    return slot != nullptr;
}

void Load() {
    void *library = nullptr;
    for (const char *soname : kSonames) {
        library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) break;
        // Only the first failure is kept, so when both sonames fail the text is about
        // libcurl.so.4.
        if (gWhy[0] == '\0')
            snprintf(gWhy, sizeof gWhy, "libcurl is not installed (%s)", dlerror());
    }
    if (library == nullptr) return;
    CurlLibrary &c = gLibrary;
    CURLcode (*globalInit)(long flags) = nullptr;
    // The chain stops at the first missing symbol, so gWhy names that one.
    const bool found = Find(library, "curl_global_init", globalInit) &&
                       Find(library, "curl_easy_setopt", c.easySetopt) &&
                       Find(library, "curl_easy_getinfo", c.easyGetinfo) &&
                       Find(library, "curl_easy_init", c.easyInit) &&
                       Find(library, "curl_easy_cleanup", c.easyCleanup) &&
                       Find(library, "curl_easy_strerror", c.easyStrerror) &&
                       Find(library, "curl_multi_init", c.multiInit) &&
                       Find(library, "curl_multi_add_handle", c.multiAddHandle) &&
                       Find(library, "curl_multi_remove_handle", c.multiRemoveHandle) &&
                       Find(library, "curl_multi_cleanup", c.multiCleanup) &&
                       Find(library, "curl_multi_perform", c.multiPerform) &&
                       Find(library, "curl_multi_info_read", c.multiInfoRead) &&
                       Find(library, "curl_multi_poll", c.multiPoll) &&
                       Find(library, "curl_multi_wakeup", c.multiWakeup);
    if (!found) {
        // Slots already filled now dangle, but gLoaded stays false, so the table is not handed
        // out.
        dlclose(library);
        return;
    }
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        snprintf(gWhy, sizeof gWhy, "libcurl did not initialise");
        return; // kept loaded: a half-initialised library is not unloaded
    }
    // Loaded for good: its global state lives until the process ends.
    gWhy[0] = '\0';
    gLoaded = true;
}

} // namespace

const CurlLibrary *LoadCurlLibrary(const char **why) {
    std::call_once(gLoadOnce, Load);
    // *why is written only on failure and points at static storage, which the caller must not
    // free.
    if (!gLoaded && why != nullptr) *why = gWhy;
    return gLoaded ? &gLibrary : nullptr;
}
