#include "tools/output/output_file.h"

#include "tools/console/interrupts.h"
#include "tools/console/messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Directory(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void CloseFd(OutputFile &out) {
    if (out.fd >= 0 && out.ownsFd) close(out.fd);
    out.fd = -1;
    out.ownsFd = false;
}

// The file a chain of symbolic links ends at (which need not exist); path
// itself when it is no link. A chain of more than 40 links (a loop among
// them), as the system counts, or a link that cannot be read has no end:
// false, with errno set, so that the link is never replaced by a file.
bool LinkTarget(const std::string &path, std::string &target) {
    std::string at = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = at;
            return true;
        }
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(at.c_str(), text.data(), text.size() - 1);
        if (n <= 0) return false;
        if (static_cast<size_t>(n) >= text.size() - 1) {
            errno = ENAMETOOLONG; // the link grew while it was read
            return false;
        }
        const std::string link(text.data(), static_cast<size_t>(n));
        at = link[0] == '/' ? link : Directory(at) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// The process's file mode creation mask, read once by OutputFilesStart: reading
// it means setting it, which must not happen while other threads create files.
mode_t gUmask = 022;
bool gUmaskRead = false;

// Gives the new file the mode the old one at target has, and its owner and
// group where the system lets this process set them; a set-user-ID or
// set-group-ID bit stays only with the owner or group it was given for. Without
// an old file, the mode a new file gets.
void TakeMode(int fd, const std::string &target) {
    struct stat old;
    if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        fchmod(fd, 0666 & ~gUmask);
        return;
    }
    mode_t mode = old.st_mode & 07777;
    struct stat now;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither could be given (only root may give a file away, and only a
        // member the group): the file keeps this process's owner and group.
    }
    if (fstat(fd, &now) == 0) {
        if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    } else {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    fchmod(fd, mode);
}

} // namespace

void OutputFilesStart() {
    if (gUmaskRead) return;
    gUmask = umask(0);
    umask(gUmask);
    gUmaskRead = true;
}

bool OutputExists(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return lstat(path.c_str(), &st) == 0; // a link to nothing
}

bool OutputOpen(OutputFile &out, const std::string &path, bool replace) {
    out = OutputFile();
    out.path = path;
    out.target = path;
    out.replace = replace;
    if (path == "-") {
        out.fd = STDOUT_FILENO;
        return true;
    }
    struct stat st;
    if (!replace && OutputExists(path)) {
        PrintError(path, "already exists; use -f (--force) to replace it");
        return false;
    }
    if (!LinkTarget(path, out.target)) {
        PrintError(path, std::string("cannot write through the symbolic link: ") + strerror(errno));
        return false;
    }
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            PrintError(path, "cannot write: it is a directory");
            return false;
        }
        // A device or a named pipe: written directly, it cannot be renamed over.
        out.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out.fd < 0) {
            PrintError(path, std::string("cannot write: ") + strerror(errno));
            return false;
        }
        out.ownsFd = true;
        return true;
    }
    // Hidden, and without the output's extension, so that it never passes for the result.
    std::string temp = Directory(out.target) + "/." + BaseName(out.target) + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    out.fd = mkstemp(name.data());
    if (out.fd < 0) {
        PrintError(path, std::string("cannot write: ") + strerror(errno));
        return false;
    }
    out.ownsFd = true;
    out.tempPath = name.data();
    RegisterTempFile(out.tempPath);
    // mkstemp makes the file private: give it the replaced file's mode, or
    // the one a new file would get.
    TakeMode(out.fd, out.target);
    return true;
}

bool OutputWrite(OutputFile &out, const void *data, size_t length) {
    if (!WriteAll(out.fd, static_cast<const uint8_t *>(data), length)) {
        out.error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    out.written += length;
    return true;
}

bool OutputSeekable(const OutputFile &out) {
    return !out.tempPath.empty();
}

bool OutputWriteAt(const OutputFile &out, uint64_t offset, const void *data, size_t length,
                   std::string &error) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    while (length > 0) {
        ssize_t n = pwrite(out.fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("cannot write: ") + (n < 0 ? strerror(errno) : "no progress");
            return false;
        }
        bytes += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputPatch(OutputFile &out, uint64_t offset, const void *data, size_t length) {
    return OutputWriteAt(out, offset, data, length, out.error);
}

bool OutputRewind(OutputFile &out, uint64_t size) {
    if (ftruncate(out.fd, static_cast<off_t>(size)) != 0 ||
        lseek(out.fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        out.error = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    out.written = size;
    return true;
}

bool OutputCommit(OutputFile &out) {
    if (out.tempPath.empty()) {
        bool ok = !out.ownsFd || close(out.fd) == 0;
        int saved = errno;
        out.fd = -1;
        out.ownsFd = false;
        if (!ok) PrintError(out.path, std::string("cannot write: ") + strerror(saved));
        return ok;
    }
    bool ok = fsync(out.fd) == 0 || errno == EINVAL;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    out.ownsFd = false;
    if (ok) ok = RenameTempFile(out.tempPath, out.target, !out.replace) == 0;
    if (!ok) {
        PrintError(out.path, errno == EEXIST && !out.replace
                                 ? "appeared while it was being decoded; left alone (use -f "
                                   "to replace it)"
                                 : std::string("cannot write: ") + strerror(errno));
        unlink(out.tempPath.c_str());
        ForgetTempFile(out.tempPath);
    }
    out.tempPath.clear();
    return ok;
}

void OutputAbort(OutputFile &out) {
    CloseFd(out);
    if (!out.tempPath.empty()) {
        unlink(out.tempPath.c_str());
        ForgetTempFile(out.tempPath);
        out.tempPath.clear();
    }
}
