// libzelkalac_tags.so: the tool's one use of TagLib, in a module of its
// own that the tool loads only when it reads tags (tools/tag_reader.h), so
// that a decode without tags does not pay for loading TagLib.
#include "tools/tag_reader.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

namespace {

std::string Utf8(const TagLib::String &text) {
    return text.to8Bit(true);
}

// The first text of an item, or empty.
std::string ItemText(const TagLib::MP4::Tag *tag, const char *key) {
    // An absent item and one with an empty list both give "", so callers cannot tell them apart;
    // only the first of several values is kept.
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

// Fails only for an invalid file. A valid file without a tag is a success that leaves the fields
// empty, as ZelkalacReadTags has reset them beforehand.
bool Gather(TagLib::MP4::File &file, FileTags &tags, std::string &reason) {
    if (!file.isValid()) {
        reason = "its tags cannot be read";
        return false;
    }
    const TagLib::MP4::Tag *tag = file.tag();
    if (!tag) return true;
    // \251 is octal for the byte 0xA9 that opens these item names. An octal escape ends after
    // three digits, whereas a hex escape would swallow the A of "ART" or the a of "alb".
    tags.title = ItemText(tag, "\251nam");
    tags.artist = ItemText(tag, "\251ART");
    tags.album = ItemText(tag, "\251alb");
    tags.date = ItemText(tag, "\251day");
    tags.genre = ItemText(tag, "\251gen");
    // The text genre wins; gnre is considered only when that is absent or empty.
    if (tags.genre.empty() && tag->contains("gnre")) tags.genre = Utf8(tag->genre());
    tags.comment = ItemText(tag, "\251cmt");
    if (tag->contains("trkn")) {
        const TagLib::MP4::Item::IntPair pair = tag->item("trkn").toIntPair();
        // The pair holds signed numbers, so a negative one becomes 0 here; a plain cast would turn
        // -1 into 4294967295.
        tags.track = pair.first > 0 ? static_cast<uint32_t>(pair.first) : 0;
        tags.trackCount = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
    }
    if (tag->contains("covr")) {
        for (const TagLib::MP4::CoverArt &cover : tag->item("covr").toCoverArtList())
            tags.covers.push_back({CoverType(cover.format()), cover.data().size()});
    }
    return true;
}

} // namespace

// C linkage keeps the name unmangled, so that it matches kReadTagsSymbol when looked up.
extern "C" __attribute__((visibility("default"))) bool
ZelkalacReadTags(const char *path, const unsigned char *memory, size_t length, FileTags *out,
                 std::string *reason) {
    FileTags &tags = *out;
    tags = FileTags();
    if (memory) {
        // ByteVector takes a 32-bit length. A larger block is passed as empty, because a cast
        // alone would keep only the low bits: 4 GiB + 10 bytes would become 10.
        TagLib::ByteVector bytes(reinterpret_cast<const char *>(memory),
                                 static_cast<unsigned int>(length > UINT32_MAX ? 0 : length));
        // Declared before file, which keeps a pointer to it without owning it; destruction in
        // reverse order then ends file first. The false skips reading audio properties.
        TagLib::ByteVectorStream stream(bytes);
        TagLib::MP4::File file(&stream, false);
        return Gather(file, tags, *reason);
    }
    TagLib::MP4::File file(path, false);
    return Gather(file, tags, *reason);
}
