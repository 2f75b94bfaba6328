/*
 * Loads the tag reader from a separate module at run time, has it fill a FileTags, and turns that
 * struct into WAV INFO entries, text lines or JSON members. The load happens once per process and
 * its result, good or bad, serves all later calls; nothing else here keeps state. The output
 * functions work from the struct alone and leave out empty fields. Track number and count are
 * joined for WAV and text but stay separate numbers in JSON.
 */
#include "tools/file_tags.h"

#include "zelk.h"

#include <dlfcn.h>
#include <inttypes.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

namespace {

// Longest text written into the WAV for one tag, in bytes.
const size_t kMaxInfoText = 4096;

// When the cut leaves continuation bytes at the end, the loop drops them and the line after it
// drops their lead byte, so a character ending exactly at the limit goes too: with a two-byte
// character in the last two of the 4096 bytes, 4094 remain. Text that fits skips the loop.
std::string Bounded(const std::string &text) {
    std::string out = text.substr(0, kMaxInfoText);
    // Never end inside a UTF-8 sequence; no NUL inside the text.
    if (out.size() < text.size())
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80)
            out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0xc0) out.pop_back();
    const size_t nul = out.find('\0');
    if (nul != std::string::npos) out.erase(nul);
    return out;
}

// Track 3 of 12 gives "3/12" and track 3 without a count "3"; a count without a track gives an
// empty string, which the callers leave out.
std::string TrackText(const FileTags &tags) {
    if (tags.track == 0) return "";
    std::string text = std::to_string(tags.track);
    if (tags.trackCount) text += "/" + std::to_string(tags.trackCount);
    return text;
}

std::string DirectoryOf(const char *path) {
    const char *slash = path ? strrchr(path, '/') : nullptr;
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : "";
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return DirectoryOf(path);
}

// Where the host library was loaded from.
std::string HostDirectory() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&ZELK_GetVersion), &info)) return "";
    return DirectoryOf(info.dli_fname);
}

// The module's entry point, loaded once; null, with the reason, when the
// module cannot be loaded.
ReadTagsFunction LoadTagReader(std::string &reason) {
    static std::once_flag once;
    static ReadTagsFunction function = nullptr;
    static std::string why;
    // A failed load is not retried: later calls get the same null and the same text. Threads that
    // arrive during the load wait here until function and why are set.
    std::call_once(once, [] {
        // Beside the program in the build tree, beside the host library in
        // lib/zelkalac/ of an installed prefix. Named by full path: a dlopen
        // run through a sanitizer's interceptor does not see the program's
        // run path.
        void *module = nullptr;
        for (const std::string &dir : {ProgramDirectory(), HostDirectory()}) {
            if (dir.empty()) continue;
            // The first directory that yields a module ends the search. The module is never
            // closed, so the function pointer stays valid for later calls.
            module = dlopen((dir + "/" + kTagModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module) break;
        }
        if (module) function = reinterpret_cast<ReadTagsFunction>(dlsym(module, kReadTagsSymbol));
        if (!function) {
            const char *error = dlerror();
            why = std::string("the tag reader cannot be loaded (") + (error ? error : "?") + ")";
        }
    });
    reason = why;
    return function;
}

} // namespace

bool ReadFileTags(const std::string &path, const unsigned char *memory, size_t length,
                  FileTags &tags, std::string &reason) {
    // Cleared before the loader runs, so that a failed load leaves no tags of an earlier file.
    tags = FileTags();
    ReadTagsFunction read = LoadTagReader(reason);
    return read && read(path.c_str(), memory, length, &tags, &reason);
}

std::vector<WavInfoTag> WavInfoTags(const FileTags &tags) {
    const struct {
        const char *id;
        // A copy, because TrackText returns a temporary; the table in PrintTagsJson can hold
        // references since it lists only fields of tags.
        std::string text;
    } entries[] = {{"INAM", tags.title},      {"IART", tags.artist}, {"IPRD", tags.album},
                   {"IPRT", TrackText(tags)}, {"ICRD", tags.date},   {"IGNR", tags.genre},
                   {"ICMT", tags.comment}};
    std::vector<WavInfoTag> out;
    for (const auto &entry : entries) {
        std::string text = Bounded(entry.text);
        if (!text.empty()) out.push_back({entry.id, text});
    }
    return out;
}

void PrintTagsText(FILE *out, const FileTags &tags) {
    const struct {
        const char *key;
        std::string text;
    } entries[] = {{"title", tags.title},      {"artist", tags.artist}, {"album", tags.album},
                   {"track", TrackText(tags)}, {"date", tags.date},     {"genre", tags.genre},
                   {"comment", tags.comment}};
    for (const auto &entry : entries)
        if (!entry.text.empty()) fprintf(out, "%s: %s\n", entry.key, entry.text.c_str());
    for (const CoverArt &cover : tags.covers)
        fprintf(out, "cover art: %s, %" PRIu64 " bytes\n", cover.type.c_str(), cover.bytes);
}

void PrintTagsJson(FILE *out, const FileTags &tags) {
    const struct {
        const char *key;
        const std::string &text;
    } entries[] = {{"title", tags.title}, {"artist", tags.artist}, {"album", tags.album},
                   {"date", tags.date},   {"genre", tags.genre},   {"comment", tags.comment}};
    fputs(", \"tags\": {", out);
    // Stays empty until a member is written, so whichever tag comes first has no comma before it.
    const char *separator = "";
    for (const auto &entry : entries) {
        if (entry.text.empty()) continue;
        fprintf(out, "%s\"%s\": %s", separator, entry.key, JsonString(entry.text).c_str());
        separator = ", ";
    }
    if (tags.track) {
        fprintf(out, "%s\"track\": %" PRIu32, separator, tags.track);
        separator = ", ";
    }
    if (tags.trackCount) fprintf(out, "%s\"track_count\": %" PRIu32, separator, tags.trackCount);
    fputs("}, \"cover_art\": [", out);
    separator = "";
    for (const CoverArt &cover : tags.covers) {
        fprintf(out, "%s{\"type\": %s, \"bytes\": %" PRIu64 "}", separator,
                JsonString(cover.type).c_str(), cover.bytes);
        separator = ", ";
    }
    fputs("]", out);
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // With a signed char, UTF-8 bytes from 0x80 up would be negative, pass the c < 0x20 test and
    // be escaped instead of copied.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
