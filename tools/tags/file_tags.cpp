/*
 * Connects the tool to a TagLib module that is opened at run time, and turns the tags it returns
 * into text lines, JSON members, WAV info entries, an ID3 tag or an exported cover. Reading and
 * ID3 rendering both go through one shared, lazily loaded set of entry points, so when the module
 * is absent they return false and the tool can carry on. The output functions need no module: they
 * work on a filled FileTags and skip what is absent. Both printers pass tag texts through one
 * escaping routine and get image dimensions by parsing the cover bytes directly.
 */
#include "tools/tags/file_tags.h"

#include "tools/console/messages.h"

#include "zelk.h"

#include <dlfcn.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

namespace {

// Longest text written into the WAV for one tag, in bytes.
const size_t kMaxInfoText = 4096;

std::string Bounded(const std::string &text) {
    // The limit counts bytes, not characters, so the cut can fall inside a multi-byte character.
    std::string out = text.substr(0, kMaxInfoText);
    // Never end inside a UTF-8 sequence; no NUL inside the text.
    if (out.size() < text.size())
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80)
            out.pop_back();
    // The loop above removes only continuation bytes (10xxxxxx), so the lead byte they belonged to
    // may now be last and has to go too. A cut after E2 82 of a three-byte character drops 82
    // there and E2 here.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0xc0) out.pop_back();
    const size_t nul = out.find('\0');
    // Keeps only what precedes the first NUL; a text that starts with one becomes empty.
    if (nul != std::string::npos) out.erase(nul);
    return out;
}

// "3/9", "3", or empty for no number.
std::string NumberPair(uint32_t number, uint32_t count) {
    // Without a number the count is dropped as well: 0 of 9 gives an empty text, not "0/9".
    if (number == 0) return "";
    std::string text = std::to_string(number);
    if (count) text += "/" + std::to_string(count);
    return text;
}

std::string TrackText(const FileTags &tags) {
    return NumberPair(tags.track, tags.trackCount);
}

std::string DirectoryOf(const char *path) {
    // The null test matters for dladdr, whose file name is passed straight in. A path without a
    // slash gives an empty directory, which the module search skips.
    const char *slash = path ? strrchr(path, '/') : nullptr;
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : "";
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte of the buffer is held back for the NUL
    // written below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return DirectoryOf(path);
}

// Where the host library was loaded from.
std::string HostDirectory() {
    // Any function of the host library would serve here; its address is only used to find the file
    // that contains it.
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&ZELK_GetVersion), &info)) return "";
    return DirectoryOf(info.dli_fname);
}

// The module's entry points, loaded once; null, with the reason, when the
// module cannot be loaded.
struct TagModule {
    ReadTagsFunction read = nullptr;
    RenderId3Function renderId3 = nullptr;
    std::string why; // empty when loaded
};

const TagModule &LoadTagModule() {
    // The outcome is kept for the life of the process, failure included: a failed load is not
    // tried again. The module is never closed, so the function pointers stay valid.
    static std::once_flag once;
    static TagModule loaded;
    std::call_once(once, [] {
        // Beside the program in the build tree, beside the host library in
        // lib/zelkalac/ of an installed prefix. Named by full path: a dlopen
        // run through a sanitizer's interceptor does not see the program's
        // run path.
        void *module = nullptr;
        for (const std::string &dir : {ProgramDirectory(), HostDirectory()}) {
            if (dir.empty()) continue;
            // RTLD_NOW makes an unresolved symbol fail here, where the next directory can still be
            // tried, instead of at a later call. RTLD_LOCAL keeps the module's symbols out of
            // later lookups by other libraries.
            module = dlopen((dir + "/" + kTagModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
            // The first module that opens is final, even if an entry point turns out to be absent
            // from it.
            if (module) break;
        }
        if (module) {
            loaded.read = reinterpret_cast<ReadTagsFunction>(dlsym(module, kReadTagsSymbol));
            loaded.renderId3 = reinterpret_cast<RenderId3Function>(dlsym(module, kRenderId3Symbol));
        }
        // Both entry points or neither: a module with just one counts as not loaded, so why is
        // empty exactly when both pointers are set.
        if (!loaded.read || !loaded.renderId3) {
            // dlerror returns null when no dl call has failed, for example when both directories
            // were empty and nothing was opened; the text then shows "?".
            const char *error = dlerror();
            loaded.read = nullptr;
            loaded.renderId3 = nullptr;
            loaded.why =
                std::string("the tag reader cannot be loaded (") + (error ? error : "?") + ")";
        }
    });
    return loaded;
}

uint32_t Big16(const std::string &b, size_t at) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended where char is
    // signed. The caller must have checked that at + 1 is inside b.
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
           static_cast<unsigned char>(b[at + 1]);
}

uint32_t Big32(const std::string &b, size_t at) {
    // Most significant half first: 00 00 02 58 gives 0 << 16 | 0x258, which is 600.
    return Big16(b, at) << 16 | Big16(b, at + 2);
}

std::string CompilationText(const FileTags &tags) {
    // Three states: negative means the tag is absent, 0 is an explicit no, anything else is yes.
    return tags.compilation < 0 ? "" : tags.compilation ? "yes" : "no";
}

// Text made safe for one line of output: backslash, newline, carriage return
// and tab by their C escapes, other control bytes by a hex escape. For JSON
// (json) the quote is escaped too and control bytes take JSON's \u00XX; for
// a line, NUL is written \0 and control bytes \xXX.
std::string Escaped(const std::string &text, bool json) {
    std::string out;
    // Taken as unsigned, bytes from 0x80 up fail the control test below and pass through
    // unchanged, so UTF-8 sequences stay whole.
    for (unsigned char c : text) {
        switch (c) {
        // The backslash itself must be escaped, or a tag holding a backslash and an n would look
        // the same as one holding a newline.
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
            if (json && c == '"') {
                out += "\\\"";
            } else if (!json && c == '\0') {
                out += "\\0";
            } else if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                if (json)
                    snprintf(escaped, sizeof escaped, "\\u%04x", c);
                else
                    snprintf(escaped, sizeof escaped, "\\x%02x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace

bool ReadFileTags(const std::string &path, const unsigned char *memory, size_t length,
                  FileTags &tags, std::string &reason) {
    // Reset first, so nothing from an earlier file remains when the module is not there to fill
    // it.
    tags = FileTags();
    const TagModule &module = LoadTagModule();
    // Empty when the module is loaded; a failing read then puts its own reason here.
    reason = module.why;
    return module.read && module.read(path.c_str(), memory, length, &tags, &reason);
}

bool RenderId3(const FileTags &tags, bool covers, std::vector<uint8_t> &out) {
    const TagModule &module = LoadTagModule();
    std::string bytes;
    // On failure out keeps its previous contents, because it is assigned only after the module has
    // succeeded.
    if (!module.renderId3 || !module.renderId3(&tags, covers, &bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool HasTags(const FileTags &tags) {
    // A compilation flag of 0 counts as a tag, since only a negative value means absent. A track
    // or disc count without its number counts too, although the text output shows nothing for it.
    return !tags.title.empty() || !tags.artist.empty() || !tags.album.empty() ||
           !tags.date.empty() || !tags.genre.empty() || !tags.comment.empty() ||
           !tags.albumArtist.empty() || !tags.composer.empty() || !tags.lyrics.empty() ||
           !tags.encoder.empty() || tags.track || tags.trackCount || tags.disc || tags.discCount ||
           tags.compilation >= 0 || !tags.covers.empty();
}

ImageSize CoverSize(const CoverArt &cover) {
    const std::string &b = cover.data;
    ImageSize size;
    // The 24 bytes cover the 8-byte signature, the length and name of the IHDR chunk, and its
    // first two fields, width at 16 and height at 20.
    if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
        b.compare(12, 4, "IHDR") == 0) {
        size.width = Big32(b, 16);
        size.height = Big32(b, 20);
        size.known = true;
        return size;
    }
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xff ||
        static_cast<unsigned char>(b[1]) != 0xd8)
        return size;
    // JPEG: the segments after SOI up to the first start-of-frame marker
    // (C0-CF but C4, C8 and CC), whose body gives height then width.
    size_t at = 2;
    // at stands on the FF of a marker, and four bytes are needed for the marker and its length.
    // Every pass moves at forward, so the walk ends; running out of data leaves the size unknown.
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xff) return size;
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xff) {
            // FF may be repeated before a marker, so step one byte and look at the next as the
            // possible marker code.
            ++at; // fill byte
            continue;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2; // markers without a length
            continue;
        }
        const size_t length = Big16(b, at + 2);
        // The length includes its own two bytes, so a smaller value is malformed.
        if (length < 2) return size;
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
            marker != 0xcc) {
            // From at: marker 2, length 2, precision 1, height 2, width 2, so nine bytes must be
            // present. The length leaves out the marker, hence at least 7.
            if (at + 9 > b.size() || length < 7) return size;
            size.height = Big16(b, at + 5);
            size.width = Big16(b, at + 7);
            size.known = true;
            return size;
        }
        // A segment at 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    return size;
}

std::vector<WavInfoTag> WavInfoTags(const FileTags &tags) {
    // Texts are held by value because the track text is built on the spot and has no member of
    // tags to refer to.
    const struct {
        const char *id;
        std::string text;
    } entries[] = {{"INAM", tags.title},      {"IART", tags.artist},   {"IPRD", tags.album},
                   {"IPRT", TrackText(tags)}, {"ICRD", tags.date},     {"IGNR", tags.genre},
                   {"ICMT", tags.comment},    {"IMUS", tags.composer}, {"ISFT", tags.encoder}};
    std::vector<WavInfoTag> out;
    for (const auto &entry : entries) {
        std::string text = Bounded(entry.text);
        // Tested after the cut, so a text that begins with a NUL is left out instead of giving an
        // empty entry.
        if (!text.empty()) out.push_back({entry.id, text});
    }
    return out;
}

void PrintTagsText(FILE *out, const FileTags &tags) {
    const struct {
        const char *key;
        std::string text;
    } entries[] = {{"title", tags.title},
                   {"artist", tags.artist},
                   {"album", tags.album},
                   {"album artist", tags.albumArtist},
                   {"composer", tags.composer},
                   {"track", TrackText(tags)},
                   {"disc", NumberPair(tags.disc, tags.discCount)},
                   {"date", tags.date},
                   {"genre", tags.genre},
                   {"compilation", CompilationText(tags)},
                   {"comment", tags.comment},
                   {"lyrics", tags.lyrics},
                   {"encoder", tags.encoder}};
    for (const auto &entry : entries)
        if (!entry.text.empty()) fprintf(out, "%s: %s\n", entry.key, OneLine(entry.text).c_str());
    for (const CoverArt &cover : tags.covers) {
        const ImageSize size = CoverSize(cover);
        fprintf(out, "cover art: %s, %" PRIu64 " bytes", cover.type.c_str(), cover.bytes);
        // A cover whose dimensions could not be read still gets its line, without them.
        if (size.known) fprintf(out, ", %" PRIu32 " x %" PRIu32, size.width, size.height);
        fputs("\n", out);
    }
}

void PrintTagsJson(FILE *out, const FileTags &tags) {
    const struct {
        const char *key;
        // References are enough here, as every text is a member of tags, which outlives the table.
        const std::string &text;
    } entries[] = {{"title", tags.title},       {"artist", tags.artist},
                   {"album", tags.album},       {"album_artist", tags.albumArtist},
                   {"composer", tags.composer}, {"date", tags.date},
                   {"genre", tags.genre},       {"comment", tags.comment},
                   {"lyrics", tags.lyrics},     {"encoder", tags.encoder}};
    // The leading comma continues an object the caller has opened and already given a member; the
    // caller also closes it.
    fputs(", \"tags\": {", out);
    // Empty until something is written, and shared by the texts, numbers and compilation flag, so
    // the commas come out right whichever of them are absent.
    const char *separator = "";
    for (const auto &entry : entries) {
        if (entry.text.empty()) continue;
        fprintf(out, "%s\"%s\": %s", separator, entry.key, JsonString(entry.text).c_str());
        separator = ", ";
    }
    const struct {
        const char *key;
        uint32_t value;
    } numbers[] = {{"track", tags.track},
                   {"track_count", tags.trackCount},
                   {"disc", tags.disc},
                   {"disc_count", tags.discCount}};
    for (const auto &number : numbers) {
        // Unlike the text output, a count is written even when its number is 0.
        if (!number.value) continue;
        fprintf(out, "%s\"%s\": %" PRIu32, separator, number.key, number.value);
        separator = ", ";
    }
    if (tags.compilation >= 0)
        fprintf(out, "%s\"compilation\": %s", separator, tags.compilation ? "true" : "false");
    fputs("}, \"cover_art\": [", out);
    // The array starts its own list, so the separator begins empty again.
    separator = "";
    for (const CoverArt &cover : tags.covers) {
        const ImageSize size = CoverSize(cover);
        fprintf(out, "%s{\"type\": %s, \"bytes\": %" PRIu64, separator,
                JsonString(cover.type).c_str(), cover.bytes);
        if (size.known)
            fprintf(out, ", \"width\": %" PRIu32 ", \"height\": %" PRIu32, size.width, size.height);
        fputs("}", out);
        separator = ", ";
    }
    fputs("]", out);
}

std::string OneLine(const std::string &text) {
    return Escaped(text, false);
}

bool ExportCover(const std::string &input, const FileTags &tags, const std::string &path,
                 bool warning) {
    // The flag changes only the wording: the result is false in either case, and the caller
    // decides whether that is fatal.
    const std::string prefix = warning ? "warning: " : "";
    if (tags.covers.empty()) {
        PrintError(input, prefix + "has no cover art to export to " + path);
        return false;
    }
    const std::string &data = tags.covers.front().data;
    FILE *out = path == "-" ? stdout : fopen(path.c_str(), "wb");
    if (!out) {
        PrintError(path, prefix + "cannot write the cover art: " + strerror(errno));
        return false;
    }
    // Kept in a variable instead of returning at once, so the file is closed even after a short
    // write.
    const bool wrote = fwrite(data.data(), 1, data.size(), out) == data.size();
    // Buffered data may reach the disk only now, so a full disk can first show up here. Standard
    // output is flushed but left open for the rest of the program.
    const bool closed = out == stdout ? fflush(out) == 0 : fclose(out) == 0;
    if (!wrote || !closed) {
        PrintError(path, prefix + "cannot write the cover art: " + strerror(errno));
        return false;
    }
    return true;
}

std::string JsonString(const std::string &text) {
    // The encoding is not checked, so the result is valid JSON only when text is valid UTF-8.
    return "\"" + Escaped(text, true) + "\"";
}
