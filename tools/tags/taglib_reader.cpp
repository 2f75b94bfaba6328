// libzelkalac_tags.so: the tool's one use of TagLib, in a module of its
// own that the tool loads only when it reads tags (tools/tags/tag_reader.h), so
// that a decode without tags does not pay for loading TagLib. A file goes to
// TagLib only after tools/tags/box_guard.h has found it safe to read.
#include "tools/tags/box_guard.h"
#include "tools/tags/tag_reader.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

namespace {

std::string Utf8(const TagLib::String &text) {
    // The argument asks for UTF-8; without it to8Bit gives Latin-1, which would break the encoding
    // that FileTags promises.
    return text.to8Bit(true);
}

// The first text of an item, or empty.
std::string ItemText(const TagLib::MP4::Tag *tag, const char *key) {
    if (!tag->contains(key)) return "";
    // An item may hold several strings. The first one is kept, and a present item with an empty
    // list counts as absent.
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

// "title" or "title, artist and album".
std::string Names(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// Fills tags from two sources: TagLib's parsed items, and the raw item bytes that the walk kept in
// walk.rawTexts. A file that is valid but has no tag succeeds and leaves the defaults, so false
// means that TagLib could not parse the file.
bool Gather(TagLib::MP4::File &file, const BoxWalk &walk, FileTags &tags, std::string &reason) {
    if (!file.isValid()) {
        reason = "its tags cannot be read";
        return false;
    }
    const TagLib::MP4::Tag *tag = file.tag();
    if (!tag) return true;
    // Ties an item key to the field it fills, so that a further text item needs just a new row.
    // \251 is octal for the byte 0xA9; an octal escape ends after three digits, whereas a hex
    // escape would swallow the "a" of "alb" as another digit.
    const struct {
        const char *key;  // the item's name
        const char *name; // the tag's name as info shows it
        std::string *text;
    } texts[] = {
        {"\251nam", "title", &tags.title},       {"\251ART", "artist", &tags.artist},
        {"\251alb", "album", &tags.album},       {"aART", "album artist", &tags.albumArtist},
        {"\251wrt", "composer", &tags.composer}, {"\251day", "date", &tags.date},
        {"\251gen", "genre", &tags.genre},       {"\251cmt", "comment", &tags.comment},
        {"\251lyr", "lyrics", &tags.lyrics},     {"\251too", "encoder", &tags.encoder}};
    // Names are collected first so that a problem shared by several texts gives one warning line,
    // such as "the title, artist and album tag holds ...".
    std::vector<std::string> repaired, withNul;
    for (const auto &item : texts) {
        *item.text = ItemText(tag, item.key);
        // TagLib gives an empty text for bytes that are not UTF-8, and cuts a
        // text at a NUL: take those as stored, each ill-formed byte shown as U+FFFD.
        const auto raw = walk.rawTexts.find(item.key);
        if (raw != walk.rawTexts.end()) {
            // Ill-formed bytes are tested first because such a text needs repair whether or not it
            // also has a NUL. A well-formed text without NUL keeps what TagLib returned.
            if (!ValidUtf8(raw->second)) {
                *item.text = RepairUtf8(raw->second);
                repaired.push_back(item.name);
            } else if (raw->second.find('\0') != std::string::npos) {
                *item.text = raw->second;
            }
        }
        // Looks at the final text, so a repaired text that still holds a NUL is named in both
        // warnings.
        if (item.text->find('\0') != std::string::npos) withNul.push_back(item.name);
    }
    // Has to follow the loop, which sets tags.genre: the "gnre" item counts just when the text
    // item gave nothing.
    if (tags.genre.empty() && tag->contains("gnre")) tags.genre = Utf8(tag->genre());
    if (!repaired.empty())
        tags.warnings.push_back("the " + Names(repaired) +
                                " tag holds bytes that are not UTF-8, shown as U+FFFD");
    if (!withNul.empty())
        tags.warnings.push_back("the " + Names(withNul) +
                                " tag holds a NUL character, shown as \\u0000 (\\0 in text); "
                                "the WAV's texts end before it");
    if (tag->contains("trkn")) {
        // The pair is signed and the fields are not, so zero and negative numbers both become 0,
        // meaning absent. The pair (3, 12) gives track 3 and trackCount 12; (-1, 12) gives track 0
        // and trackCount 12.
        const TagLib::MP4::Item::IntPair pair = tag->item("trkn").toIntPair();
        tags.track = pair.first > 0 ? static_cast<uint32_t>(pair.first) : 0;
        tags.trackCount = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
    }
    if (tag->contains("disk")) {
        const TagLib::MP4::Item::IntPair pair = tag->item("disk").toIntPair();
        tags.disc = pair.first > 0 ? static_cast<uint32_t>(pair.first) : 0;
        tags.discCount = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
    }
    // Without the item the field keeps its default of -1, which keeps "not stated" apart from an
    // explicit 0.
    if (tag->contains("cpil")) tags.compilation = tag->item("cpil").toBool() ? 1 : 0;
    if (tag->contains("covr")) {
        for (const TagLib::MP4::CoverArt &cover : tag->item("covr").toCoverArtList()) {
            // The string is built with an explicit size because image data contains zero bytes,
            // and it copies them, so the cover outlives the TagLib objects.
            const TagLib::ByteVector data = cover.data();
            tags.covers.push_back(
                {CoverType(cover.format()), data.size(), std::string(data.data(), data.size())});
        }
    }
    return true;
}

// Read callback for WalkBoxes over a buffer. The offset is checked first so that the subtraction
// cannot wrap: with 100 bytes and offset 90, a length of 20 exceeds the remaining 10 and fails
// without copying anything.
bool ReadMemory(void *context, uint64_t offset, void *to, size_t length) {
    const TagLib::ByteVector &bytes = *static_cast<const TagLib::ByteVector *>(context);
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    memcpy(to, bytes.data() + offset, length);
    return true;
}

// A file read through a window of its bytes: the walk reads many small
// headers close together.
struct WindowedFile {
    // Borrowed: ZelkalacReadTags opens and closes it.
    int fd = -1;
    uint64_t start = 0; // file offset of window[0]
    // Empty at first, so the first read of one or more bytes loads it.
    std::vector<char> window;
};

// Read callback for WalkBoxes over a file. A request inside the window is a plain copy; one
// outside it moves the window to start at the requested offset, which suits a walk going forward.
// It succeeds just when all length bytes were obtained.
bool ReadWindowed(void *context, uint64_t offset, void *to, size_t length) {
    WindowedFile &file = *static_cast<WindowedFile *>(context);
    const size_t kWindow = 1 << 16;
    if (length > kWindow) {
        // Read directly: larger than the window (a long text item).
        char *at = static_cast<char *>(to);
        while (length > 0) {
            // pread may return fewer bytes than asked, hence the loop. A return of 0 is the end of
            // the file, and with bytes still wanted that is a failure. The window is left as it
            // was.
            const ssize_t got = pread(file.fd, at, length, static_cast<off_t>(offset));
            if (got <= 0) return false;
            at += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<size_t>(got);
        }
        return true;
    }
    // A request that straddles the end also reloads: with start 0 and 65536 bytes held, 16 bytes
    // at 65530 would end at 65546, so the window moves to 65530.
    if (offset < file.start || offset + length > file.start + file.window.size()) {
        file.window.resize(kWindow);
        size_t have = 0;
        while (have < kWindow) {
            const ssize_t got = pread(file.fd, file.window.data() + have, kWindow - have,
                                      static_cast<off_t>(offset + have));
            // Not a failure yet: near the end of the file the window is simply shorter, and the
            // length test below decides whether the request was met.
            if (got <= 0) break;
            have += static_cast<size_t>(got);
        }
        // Cuts off the part that was not filled, so that later range tests do not take its zeros
        // for file contents. start is set before the possible failure to keep it matched with the
        // window.
        file.window.resize(have);
        file.start = offset;
        if (length > have) return false;
    }
    memcpy(to, file.window.data() + (offset - file.start), length);
    return true;
}

std::string Unsafe(const BoxWalk &walk) {
    return "its tags are not read: the file has " + walk.reason;
}

// The text up to its first NUL, as an ID3v2.4 frame may hold it (a NUL
// there separates values).
TagLib::String Id3Text(const std::string &text) {
    // Without a NUL, find returns npos and substr keeps the whole text.
    return TagLib::String(text.substr(0, text.find('\0')), TagLib::String::UTF8);
}

void AddText(TagLib::ID3v2::Tag &tag, const char *id, const std::string &text) {
    // A text that starts with NUL would be empty after Id3Text, so it gets no frame, just like an
    // absent one.
    if (text.empty() || text[0] == '\0') return;
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(Id3Text(text));
    // The tag takes ownership of the frame and deletes it, so it must not be deleted here.
    tag.addFrame(frame);
}

// Gives "3/12" for 3 of 12 and "3" when the count is 0. Without a number the result is empty even
// if a count is known, and AddText then adds no frame.
std::string NumberPair(uint32_t number, uint32_t count) {
    if (number == 0) return "";
    return std::to_string(number) + (count ? "/" + std::to_string(count) : "");
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool
ZelkalacReadTags(const char *path, const unsigned char *memory, size_t length, FileTags *out,
                 std::string *reason) {
    FileTags &tags = *out;
    // Clears results of an earlier call, so that a failure leaves defaults and the warnings and
    // covers do not pile up.
    tags = FileTags();
    if (memory) {
        TagLib::ByteVector bytes(reinterpret_cast<const char *>(memory),
                                 static_cast<unsigned int>(length > UINT32_MAX ? 0 : length));
        // The walk runs before any TagLib parser sees the bytes; its result is also needed
        // afterwards, for the raw texts that Gather uses.
        const BoxWalk walk = WalkBoxes(ReadMemory, &bytes, bytes.size());
        if (!walk.safe) {
            *reason = Unsafe(walk);
            return false;
        }
        // Declared before file because the file reads through it and must be destroyed first. The
        // false skips the audio properties, which are not used here.
        TagLib::ByteVectorStream stream(bytes);
        TagLib::MP4::File file(&stream, false);
        return Gather(file, walk, tags, *reason);
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        *reason = "its tags cannot be read";
        return false;
    }
    WindowedFile windowed;
    windowed.fd = fd;
    const BoxWalk walk = WalkBoxes(ReadWindowed, &windowed, static_cast<uint64_t>(st.st_size));
    // The walk was the last user of the descriptor; TagLib opens the path itself. Closing here
    // covers both the refusal and the success path.
    close(fd);
    if (!walk.safe) {
        *reason = Unsafe(walk);
        return false;
    }
    TagLib::MP4::File file(path, false);
    return Gather(file, walk, tags, *reason);
}

extern "C" __attribute__((visibility("default"))) bool
ZelkalacRenderId3(const FileTags *in, bool covers, std::string *out) {
    const FileTags &tags = *in;
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TIT2", tags.title);
    AddText(tag, "TPE1", tags.artist);
    AddText(tag, "TALB", tags.album);
    AddText(tag, "TPE2", tags.albumArtist);
    AddText(tag, "TCOM", tags.composer);
    AddText(tag, "TDRC", tags.date);
    AddText(tag, "TCON", tags.genre);
    AddText(tag, "TRCK", NumberPair(tags.track, tags.trackCount));
    AddText(tag, "TPOS", NumberPair(tags.disc, tags.discCount));
    AddText(tag, "TSSE", tags.encoder);
    // iTunes' frame for the compilation flag, which most taggers read.
    if (tags.compilation >= 0) AddText(tag, "TCMP", tags.compilation ? "1" : "0");
    if (!tags.comment.empty() && tags.comment[0] != '\0') {
        auto *frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
        // Comment and lyrics frames carry a language code, which FileTags does not have; "und" is
        // the ISO 639-2 code for undetermined.
        frame->setLanguage("und");
        frame->setText(Id3Text(tags.comment));
        tag.addFrame(frame);
    }
    if (!tags.lyrics.empty() && tags.lyrics[0] != '\0') {
        auto *frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        frame->setLanguage("und");
        frame->setText(Id3Text(tags.lyrics));
        tag.addFrame(frame);
    }
    if (covers) {
        for (const CoverArt &cover : tags.covers) {
            auto *frame = new TagLib::ID3v2::AttachedPictureFrame();
            frame->setTextEncoding(TagLib::String::UTF8);
            frame->setMimeType("image/" + TagLib::String(cover.type));
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setPicture(TagLib::ByteVector(cover.data.data(),
                                                 static_cast<unsigned int>(cover.data.size())));
            tag.addFrame(frame);
        }
    }
    // Reached with no frames when texts and numbers are absent, compilation is -1 and no cover was
    // added; *out is then left untouched.
    if (tag.isEmpty() && tag.frameList().isEmpty()) return false;
    // Version 2.4 is required by the UTF-8 encoding set on the frames, which 2.3 does not define.
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
    out->assign(bytes.data(), bytes.size());
    return true;
}
