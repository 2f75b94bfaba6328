// Loads libzelkalac.so beside the host with dlopen, in a process of its own so
// that the host's load-time test controls (environment variables) and the
// plug-in's load-time binding are fresh, then calls every entry point once and
// prints what happened, one "name value" line each, for the test to compare.
//
// usage: load_probe <plug-in path> <path of a file that is not MPEG-4>
#include "zelk.h"

#include <dlfcn.h>
#include <stdio.h>

namespace {

int gProcCalls = 0; // calls of any of the file procedures below

void CountingClose(void *) {
    gProcCalls++;
}
uint64_t CountingLength(void *) {
    return gProcCalls++, 0;
}
uint32_t CountingRead(void *, uint32_t, void *) {
    return gProcCalls++, 0;
}
int CountingSeek(uint64_t, void *) {
    return gProcCalls++, 0;
}
const ZELK_FILEPROCS kCountingProcs = {CountingClose, CountingLength, CountingRead, CountingSeek};

// Leaves a known error behind, so that a call that reports nothing shows it.
void PresetError() {
    ZELK_StreamFree(0xdeadbeef);
}

void Report(const char *name, uint32_t handle) {
    const int error = ZELK_ErrorGetCode();
    printf("%s %u %d\n", name, handle, error);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    fprintf(stderr, "probe: loading\n");
    void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        printf("dlopen-failed %s\n", dlerror());
        return 1;
    }
    fprintf(stderr, "probe: loaded\n");
    typedef uint32_t (*CreateFileFn)(uint32_t, const void *, uint64_t, uint64_t, uint32_t);
    typedef uint32_t (*CreateUrlFn)(const char *, uint32_t, uint32_t, ZELK_DOWNLOADPROC, void *);
    typedef uint32_t (*CreateUserFn)(uint32_t, uint32_t, const void *, void *);
    typedef const void *(*QueryFn)(uint32_t);
    auto createFile = reinterpret_cast<CreateFileFn>(dlsym(plugin, "ZELK_ALAC_StreamCreateFile"));
    auto createUrl = reinterpret_cast<CreateUrlFn>(dlsym(plugin, "ZELK_ALAC_StreamCreateURL"));
    auto createUser =
        reinterpret_cast<CreateUserFn>(dlsym(plugin, "ZELK_ALAC_StreamCreateFileUser"));
    auto query = reinterpret_cast<QueryFn>(dlsym(plugin, "ZELKplugin"));
    if (!createFile || !createUrl || !createUser || !query) {
        printf("dlsym-failed\n");
        return 1;
    }

    // Each result is printed with the error code that the call left.
    PresetError();
    Report("file", createFile(0, argv[2], 0, 0, 0));
    PresetError();
    Report("url", createUrl("http://127.0.0.1:9/a.m4a", 0, 0, nullptr, nullptr));
    PresetError();
    Report("user1", createUser(1, 0, &kCountingProcs, nullptr));
    PresetError();
    Report("user0", createUser(0, 0, &kCountingProcs, nullptr));
    printf("proc-calls %d\n", gProcCalls);
    printf("query0 %d\n", query(0) != nullptr);
    printf("query1 %d\n", query(1) != nullptr);
    printf("open-files %u\n", ZELK_TestOpenFileCount());
    printf("live-streams %u\n", ZELK_TestLiveStreamCount());
    return 0;
}
