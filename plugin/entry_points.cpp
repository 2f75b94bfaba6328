// The plug-in's exported C entry points and the query through which the host
// discovers it. Each creation function opens its source through the host's
// file layer and hands the file to CreateAlacStream; a file that did not
// become a stream is closed again here, since this code opened it.
#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "stream/alac_stream.h"
#include "stream/stream_create.h"

#include <stddef.h>
#include <stdint.h>

namespace {

// The package's version (project() in CMakeLists.txt), one byte per component.
enum : uint32_t { PluginVersion = ZELKALAC_VERSION };

// Read by the host by byte offset: layout fixed for the 64-bit target.
struct PluginFormat {
    uint32_t type;      // stream type code
    const char *name;   // format name, zero-terminated
    const char *filter; // file name filter, zero-terminated
};

struct PluginInfo {
    uint32_t version;            // plug-in version, one byte per component
    uint32_t formatCount;        // entries in `formats`
    const PluginFormat *formats; // formatCount records
};

static_assert(sizeof(void *) == 8, "the records' layout is that of the 64-bit target");
static_assert(sizeof(PluginFormat) == 24 && offsetof(PluginFormat, type) == 0 &&
                  offsetof(PluginFormat, name) == 8 && offsetof(PluginFormat, filter) == 16,
              "PluginFormat layout");
static_assert(sizeof(PluginInfo) == 16 && offsetof(PluginInfo, version) == 0 &&
                  offsetof(PluginInfo, formatCount) == 4 && offsetof(PluginInfo, formats) == 8,
              "PluginInfo layout");

const PluginFormat kPluginFormat = {StreamTypeAlac, "Apple Lossless Audio Codec", "*.m4a"};
const PluginInfo kPluginInfo = {PluginVersion, 1, &kPluginFormat};

uint32_t StreamFromOpenedFile(HostFile file, uint32_t flags) {
    if (file == nullptr) return 0; // the host has set its own error
    const uint32_t handle = CreateAlacStream(file, flags);
    if (handle == 0) FileClose(file); // creation's error stands
    return handle;
}

} // namespace

extern "C" {

ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFile(uint32_t memory, const void *file,
                                                    uint64_t offset, uint64_t length,
                                                    uint32_t flags) {
    if (RefuseUnusableHost()) return 0;
    return StreamFromOpenedFile(FileOpen(memory, file, offset, length, flags), flags);
}

ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags,
                                                   ZelkalacDownloadProc proc, void *user) {
    if (RefuseUnusableHost()) return 0;
    return StreamFromOpenedFile(FileOpenUrl(url, offset, flags, proc, user), flags);
}

ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                        const void *procs, void *user) {
    if (RefuseUnusableHost()) return 0;
    if (system != 0) {
        ReportError(ErrorBadArgument); // only buffering system 0 exists for plug-ins
        return 0;
    }
    return StreamFromOpenedFile(FileOpenProcs(flags, procs, user), flags);
}

ZELKALAC_EXPORT const void *ZELKplugin(uint32_t query) {
    if (gHostUnusable) return nullptr;
    switch (query) {
    case 0:
        return &kPluginInfo;
    case 1:
        return reinterpret_cast<const void *>(&CreateAlacStream);
    default:
        return nullptr;
    }
}

} // extern "C"
