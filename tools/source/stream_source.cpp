/*
 * Opens the input as a host stream by path, from memory, over stdio callbacks, from a URL or
 * through a loaded plug-in, and turns a failed creation into one error line. What the stream reads
 * from is kept in OpenedStream beside its handle, because the host may use it until the stream is
 * freed. OpenStream fills that record, OpenStreamCopy makes a second one that may borrow the
 * first's memory, and CloseStream releases either, even when only partly filled. A copy over
 * memory must be closed before the stream it borrows from.
 */
#include "tools/source/stream_source.h"

#include "tools/console/messages.h"
#include "tools/source/refused_input.h"

#include "plugin/zelkalac.h"
#include "zelk.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The application file procedures over a stdio file (buffering system 0).
struct ProcsFile {
    FILE *file;      // null once the host has closed it
    uint64_t length; // bytes in the file
};

namespace {

// May run twice for one file, from the host and again from CloseStream. The null pointer set here
// makes the second call do nothing; the ProcsFile itself stays allocated until CloseStream deletes
// it.
void ProcsClose(void *user) {
    ProcsFile *procs = static_cast<ProcsFile *>(user);
    if (procs->file) fclose(procs->file);
    procs->file = nullptr;
}

// The size taken at opening, so it can still be answered after the file is closed.
uint64_t ProcsLength(void *user) {
    return static_cast<ProcsFile *>(user)->length;
}

// A short count means the end of the file or a read error; the host gets no sign of which. After
// the close it reads as an ended file.
uint32_t ProcsRead(void *buffer, uint32_t length, void *user) {
    ProcsFile *procs = static_cast<ProcsFile *>(user);
    if (!procs->file) return 0;
    return static_cast<uint32_t>(fread(buffer, 1, length, procs->file));
}

int ProcsSeek(uint64_t offset, void *user) {
    ProcsFile *procs = static_cast<ProcsFile *>(user);
    // An offset above INT64_MAX would turn negative in off_t, so it is refused before the cast.
    if (!procs->file || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    return fseeko(procs->file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

const ZELK_FILEPROCS kProcs = {ProcsClose, ProcsLength, ProcsRead, ProcsSeek};

// Reads a whole file ("-": standard input) into a malloc'd block.
bool ReadWholeFile(const std::string &path, unsigned char *&data, size_t &length) {
    // Standard input has no size to ask for beforehand, so files and pipes alike are read into a
    // growing block.
    FILE *file = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!file) {
        PrintError(path, std::string("cannot open: ") + strerror(errno));
        return false;
    }
    size_t capacity = 1 << 16, used = 0;
    unsigned char *buffer = static_cast<unsigned char *>(malloc(capacity));
    bool ok = buffer != nullptr;
    while (ok) {
        // Grows only when full: a file of exactly 65536 bytes fills the first block, doubles it to
        // 131072, and then the next fread returns 0 and ends the loop.
        if (used == capacity) {
            // Doubling must not overflow size_t. A failed realloc leaves the old block valid, so
            // buffer keeps it for the free below.
            unsigned char *grown =
                capacity > SIZE_MAX / 2
                    ? nullptr
                    : static_cast<unsigned char *>(realloc(buffer, capacity * 2));
            if (!grown) {
                ok = false;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        size_t got = fread(buffer + used, 1, capacity - used, file);
        used += got;
        if (got == 0) break;
    }
    if (!ok) {
        PrintError(path, "out of memory reading the file");
    } else if (ferror(file)) {
        // fread returns 0 both at the end and on an error; ferror tells them apart, and must be
        // asked before the file is closed.
        PrintError(path, std::string("cannot read: ") + strerror(errno));
        ok = false;
    }
    if (file != stdin) fclose(file);
    if (!ok) {
        free(buffer);
        return false;
    }
    // The outputs are set on success alone, so a caller has nothing to free after a failure. An
    // empty file succeeds, with a non-null block and length 0.
    data = buffer;
    length = used;
    return true;
}

// stat follows symbolic links, so a link to a regular file counts.
bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink does not terminate the path, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash) return "";
    *slash = '\0';
    return path;
}

// The input as a regular file behind the tool's file procedures; null, with
// the reason, when it cannot be opened as one.
ProcsFile *OpenProcsFile(const std::string &input, std::string &reason) {
    FILE *file = fopen(input.c_str(), "rb");
    if (!file) {
        reason = std::string("cannot open: ") + strerror(errno);
        return nullptr;
    }
    struct stat st;
    // Only a regular file has a size and positions to seek to, as the length and seek procedures
    // need. On Linux, fopen can open a directory for reading, and this check turns it away.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(file);
        reason = "cannot open: not a regular file";
        return nullptr;
    }
    return new ProcsFile{file, static_cast<uint64_t>(st.st_size)};
}

// Why the system would not let the file at path be read, as it says it
// ("No such file or directory", "Is a directory", "Permission denied");
// empty when it would.
std::string WhyNotReadable(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return strerror(errno);
    // Asked before the open, because opening a directory read-only succeeds and would give no
    // reason.
    if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
    // stat needs no read permission on the file itself, so only a real open shows that it is
    // denied.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return "";
}

} // namespace

std::string FindPluginPath(const Options &options) {
    if (!options.plugin.empty()) return options.plugin;
    const char *env = getenv("ZELKALAC_PLUGIN");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    std::string beside = ProgramDirectory() + "/libzelkalac.so";
    if (FileExists(beside)) return beside;
    Dl_info info;
    // dladdr names the loaded object that holds the given address, here the one this program's own
    // plug-in calls go to.
    if (dladdr(reinterpret_cast<void *>(&ZELK_ALAC_StreamCreateFile), &info) && info.dli_fname)
        return info.dli_fname;
    return "libzelkalac.so";
}

// The record is overwritten without being closed, so a stream it already holds must be closed by
// the caller first.
bool OpenStream(const Options &options, uint32_t flags, OpenedStream &stream) {
    stream = OpenedStream();
    const std::string &input = options.input;
    switch (options.source.kind) {
    case Source::Default:
    case Source::Path:
        stream.handle = ZELK_ALAC_StreamCreateFile(0, input.c_str(), 0, 0, flags);
        break;
    case Source::Memory:
        // Returning at once is enough here: ReadWholeFile has reported the failure and left
        // nothing in stream.
        if (!ReadWholeFile(input, stream.memory, stream.memoryLength)) return false;
        stream.handle = ZELK_ALAC_StreamCreateFile(1, stream.memory, 0, stream.memoryLength, flags);
        break;
    case Source::Procs: {
        std::string reason;
        stream.procs = OpenProcsFile(input, reason);
        if (!stream.procs) {
            PrintError(input, reason);
            return false;
        }
        // The host gets stream.procs as the user pointer of each callback, so it must outlive the
        // handle.
        stream.handle = ZELK_ALAC_StreamCreateFileUser(0, flags, &kProcs, stream.procs);
        break;
    }
    case Source::Url:
        stream.handle = ZELK_ALAC_StreamCreateURL(input.c_str(), 0, flags, nullptr, nullptr);
        break;
    case Source::Host: {
        std::string plugin = FindPluginPath(options);
        // The plug-in has to be loaded before the host's own creation calls below, which then
        // choose the decoder themselves. Its handle is kept so that CloseStream can unload it.
        stream.plugin = ZELK_PluginLoad(plugin.c_str());
        if (!stream.plugin) {
            ReportHostError(plugin, "cannot load the plug-in", ZELK_ErrorGetCode());
            return false;
        }
        if (options.source.url)
            stream.handle = ZELK_StreamCreateURL(input.c_str(), 0, flags, nullptr, nullptr);
        else
            stream.handle = ZELK_StreamCreateFile(0, input.c_str(), 0, 0, flags);
        break;
    }
    }
    if (!stream.handle) {
        // Taken first, so that the code is that of the failed creation and not of a host call made
        // while cleaning up.
        int code = ZELK_ErrorGetCode();
        // The plug-in says the same for every file it refuses: the file itself tells what it is.
        // (An empty memory block is refused as an invalid argument.)
        const bool emptyBlock = stream.memory && stream.memoryLength == 0;
        // Must come before CloseStream, which frees the memory block examined here. For the other
        // sources memory is null and the file is read by its path.
        const std::string refused =
            (code == ZELK_ERROR_FILEFORM || emptyBlock) && !options.source.url
                ? WhyRefused(input, stream.memory, stream.memoryLength)
                : "";
        CloseStream(stream);
        if (options.source.url) {
            // The download's own story: an HTTP status, a stall, a broken
            // connection; one that ended early made the file unplayable (41).
            const std::string trouble = DownloadTrouble(0);
            if (!trouble.empty() && code == ZELK_ERROR_FILEFORM) {
                PrintError(input, trouble + ", before the stream's first packet (error " +
                                      std::to_string(code) + ")");
                return false;
            }
            ReportHostErrorBecause(input, "", code, trouble);
            return false;
        }
        if (!refused.empty()) {
            ReportHostErrorInWords(input, refused, code);
            return false;
        }
        // Only a failure to open the file has a reason the system can give; other codes go out
        // with an empty one.
        const std::string reason = code == ZELK_ERROR_FILEOPEN ? WhyNotReadable(input) : "";
        ReportHostErrorBecause(input, "", code, reason);
        return false;
    }
    return true;
}

// Copies are refused for URLs and for the host's own path, so a caller must be able to go on with
// the first stream alone. Closes whatever it made before returning false.
bool OpenStreamCopy(const Options &options, uint32_t flags, const OpenedStream &first,
                    OpenedStream &copy) {
    copy = OpenedStream();
    const std::string &input = options.input;
    switch (options.source.kind) {
    case Source::Default:
    case Source::Path:
        copy.handle = ZELK_ALAC_StreamCreateFile(0, input.c_str(), 0, 0, flags);
        break;
    case Source::Memory:
        // Without the first stream's block there is nothing to borrow, and standard input could
        // not be read a second time.
        if (!first.memory) return false;
        copy.memory = first.memory;
        copy.memoryLength = first.memoryLength;
        // Set before the stream is created, so that the CloseStream after a failure does not free
        // the first stream's block.
        copy.memoryBorrowed = true;
        copy.handle = ZELK_ALAC_StreamCreateFile(1, copy.memory, 0, copy.memoryLength, flags);
        break;
    case Source::Procs: {
        std::string reason; // the first stream has reported how the input failed
        // A separate FILE with its own position: streams sharing one would move each other's
        // reads.
        copy.procs = OpenProcsFile(input, reason);
        if (!copy.procs) return false;
        copy.handle = ZELK_ALAC_StreamCreateFileUser(0, flags, &kProcs, copy.procs);
        break;
    }
    case Source::Url:
    case Source::Host:
        return false; // read by one stream only
    }
    if (!copy.handle) {
        CloseStream(copy);
        return false;
    }
    return true;
}

// The order matters: the stream goes first, as it may still use the plug-in's code, the file and
// the memory. Each field is cleared once released, so a second call does nothing.
void CloseStream(OpenedStream &stream) {
    if (stream.handle) ZELK_StreamFree(stream.handle);
    stream.handle = 0;
    if (stream.plugin) ZELK_PluginFree(stream.plugin);
    stream.plugin = 0;
    if (stream.procs) {
        ProcsClose(stream.procs); // in case the host has not closed it
        delete stream.procs;
        stream.procs = nullptr;
    }
    // A borrowed block is just forgotten; free accepts the null pointer of sources without one.
    if (!stream.memoryBorrowed) free(stream.memory);
    stream.memory = nullptr;
    stream.memoryBorrowed = false;
    stream.memoryLength = 0;
}
