#include "tools/file_tags.h"

#include <inttypes.h>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

namespace {

// Longest text written into the WAV for one tag, in bytes.
const size_t kMaxInfoText = 4096;

std::string Utf8(const TagLib::String &text) {
    return text.to8Bit(true);
}

// The first text of an item, or empty.
std::string ItemText(const TagLib::MP4::Tag *tag, const char *key) {
    if (!tag->contains(key)) return "";
    const TagLib::StringList list = tag->item(key).toStringList();
    return list.isEmpty() ? "" : Utf8(list.front());
}

const char *CoverType(TagLib::MP4::CoverArt::Format format) {
    switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
        return "jpeg";
    case TagLib::MP4::CoverArt::PNG:
        return "png";
    case TagLib::MP4::CoverArt::BMP:
        return "bmp";
    case TagLib::MP4::CoverArt::GIF:
        return "gif";
    default:
        return "unknown";
    }
}

bool Gather(TagLib::MP4::File &file, FileTags &tags, std::string &reason) {
    if (!file.isValid()) {
        reason = "its tags cannot be read";
        return false;
    }
    const TagLib::MP4::Tag *tag = file.tag();
    if (!tag) return true;
    tags.title = ItemText(tag, "\251nam");
    tags.artist = ItemText(tag, "\251ART");
    tags.album = ItemText(tag, "\251alb");
    tags.date = ItemText(tag, "\251day");
    tags.genre = ItemText(tag, "\251gen");
    if (tags.genre.empty() && tag->contains("gnre")) tags.genre = Utf8(tag->genre());
    tags.comment = ItemText(tag, "\251cmt");
    if (tag->contains("trkn")) {
        const TagLib::MP4::Item::IntPair pair = tag->item("trkn").toIntPair();
        tags.track = pair.first > 0 ? static_cast<uint32_t>(pair.first) : 0;
        tags.trackCount = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
    }
    if (tag->contains("covr")) {
        for (const TagLib::MP4::CoverArt &cover : tag->item("covr").toCoverArtList())
            tags.covers.push_back({CoverType(cover.format()), cover.data().size()});
    }
    return true;
}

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

std::string TrackText(const FileTags &tags) {
    if (tags.track == 0) return "";
    std::string text = std::to_string(tags.track);
    if (tags.trackCount) text += "/" + std::to_string(tags.trackCount);
    return text;
}

} // namespace

bool ReadFileTags(const std::string &path, const unsigned char *memory, size_t length,
                  FileTags &tags, std::string &reason) {
    tags = FileTags();
    if (memory) {
        TagLib::ByteVector bytes(reinterpret_cast<const char *>(memory),
                                 static_cast<unsigned int>(length > UINT32_MAX ? 0 : length));
        TagLib::ByteVectorStream stream(bytes);
        TagLib::MP4::File file(&stream, false);
        return Gather(file, tags, reason);
    }
    TagLib::MP4::File file(path.c_str(), false);
    return Gather(file, tags, reason);
}

std::vector<WavInfoTag> WavInfoTags(const FileTags &tags) {
    const struct {
        const char *id;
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
