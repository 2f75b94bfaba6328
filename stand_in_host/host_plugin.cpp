// The host's own plug-in path: plug-in libraries loaded with dlopen, asked for
// their records through ZELKplugin, and offered every file that the host opens
// for the application until one of them makes a stream of it.
#include "host_file.h"
#include "host_error.h"
#include "host_stream.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace {

struct Plugin {
    uint32_t handle;              // non-zero, never reused
    void *library;                // from dlopen
    const ZELK_PLUGININFO *info;  // ZELKplugin(0); may be null
    ZELK_STREAMCREATEPROC create; // ZELKplugin(1); may be null
};

std::mutex gPluginLock;
std::vector<Plugin> gPlugins; // in load order; guarded by gPluginLock
uint32_t gNextPlugin = 1;     // guarded by gPluginLock

// Offers an open file to each plug-in in turn. The file belongs to the stream
// that a plug-in makes of it; when none does, it is closed.
uint32_t OfferToPlugins(ZELK_FILE file, uint32_t flags) {
    if (file == nullptr) return 0; // the open call has set the error
    std::vector<Plugin> plugins;
    {
        std::lock_guard<std::mutex> guard(gPluginLock);
        plugins = gPlugins;
    }
    int error = ZELK_ERROR_FILEFORM; // what is left when no plug-in says more
    for (const Plugin &p : plugins) {
        if (p.create == nullptr) continue;
        HostFileSeek(file, 0); // each plug-in starts from the first byte
        HostSetError(ZELK_OK);
        const uint32_t stream = p.create(file, flags);
        if (stream != 0) {
            // A creation procedure binds the file itself; make sure of it.
            HostFileBindStream(file, stream);
            HostStreamSetPlugin(stream, p.handle);
            HostSetError(ZELK_OK);
            return stream;
        }
        const int code = ZELK_ErrorGetCode();
        if (code != ZELK_OK) error = code;
    }
    HostFileClose(file);
    HostSetError(error);
    return 0;
}

} // namespace

extern "C" {

ZELK_API uint32_t ZELK_PluginLoad(const char *path) {
    if (path == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        HostSetError(ZELK_ERROR_FILEOPEN);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(gPluginLock);
        for (const Plugin &p : gPlugins) {
            if (p.library == library) {
                dlclose(library); // already loaded: keep one reference
                HostSetError(ZELK_OK);
                return p.handle;
            }
        }
    }
    ZELK_PLUGINPROC query = reinterpret_cast<ZELK_PLUGINPROC>(dlsym(library, "ZELKplugin"));
    if (query == nullptr) {
        dlclose(library);
        HostSetError(ZELK_ERROR_FILEFORM);
        return 0;
    }
    Plugin p;
    p.library = library;
    p.info = static_cast<const ZELK_PLUGININFO *>(query(0));
    p.create = reinterpret_cast<ZELK_STREAMCREATEPROC>(const_cast<void *>(query(1)));
    if (p.info == nullptr && p.create == nullptr) {
        // A plug-in that answers nothing has refused this host.
        dlclose(library);
        HostSetError(ZELK_ERROR_VERSION);
        return 0;
    }
    std::lock_guard<std::mutex> guard(gPluginLock);
    p.handle = gNextPlugin++;
    gPlugins.push_back(p);
    HostSetError(ZELK_OK);
    return p.handle;
}

ZELK_API const ZELK_PLUGININFO *ZELK_PluginGetInfo(uint32_t plugin) {
    std::lock_guard<std::mutex> guard(gPluginLock);
    for (const Plugin &p : gPlugins) {
        if (p.handle == plugin) {
            HostSetError(ZELK_OK);
            return p.info;
        }
    }
    HostSetError(ZELK_ERROR_HANDLE);
    return nullptr;
}

ZELK_API int ZELK_PluginFree(uint32_t plugin) {
    Plugin p;
    {
        std::lock_guard<std::mutex> guard(gPluginLock);
        size_t i = 0;
        while (i < gPlugins.size() && gPlugins[i].handle != plugin)
            i++;
        if (i == gPlugins.size()) {
            HostSetError(ZELK_ERROR_HANDLE);
            return 0;
        }
        p = gPlugins[i];
        gPlugins.erase(gPlugins.begin() + long(i));
    }
    // Its streams run its code: they go before the library does.
    HostStreamFreeAllOfPlugin(p.handle);
    dlclose(p.library);
    HostSetError(ZELK_OK);
    return 1;
}

ZELK_API uint32_t ZELK_StreamCreateFile(uint32_t memory, const void *file, uint64_t offset,
                                        uint64_t length, uint32_t flags) {
    return OfferToPlugins(HostFileOpen(memory, file, offset, length, flags, 0), flags);
}

ZELK_API uint32_t ZELK_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                            const ZELK_FILEPROCS *procs, void *user) {
    return OfferToPlugins(HostFileOpenProcs(system, flags, procs, user, 0), flags);
}

ZELK_API uint32_t ZELK_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags,
                                       ZELK_DOWNLOADPROC proc, void *user) {
    return OfferToPlugins(HostFileOpenUrl(url, offset, flags, proc, user, 0), flags);
}

} // extern "C"
