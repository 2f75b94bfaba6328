// Tags that TagLib cannot read safely are never handed to it: boxes nested
// far too deep, too many boxes, a giant tag item. info and decode finish with
// one warning and the audio intact. Texts that are not UTF-8 or hold a NUL
// are shown, repaired or escaped, with a warning. The files are built in
// memory from a fixture whose movie box is the file's last box.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"
#include "tools/tags/box_guard.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

uint32_t Big32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBig32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

Bytes Box(const char *name, const Bytes &body) {
    Bytes out;
    PutBig32(out, uint32_t(8 + body.size()));
    out.insert(out.end(), name, name + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// levels boxes named name, each inside the one before, around inner.
Bytes Nested(const char *name, size_t levels, const Bytes &inner = {}) {
    Bytes out;
    out.reserve(8 * levels + inner.size());
    for (size_t i = 0; i < levels; ++i) {
        PutBig32(out, uint32_t(8 * (levels - i) + inner.size()));
        out.insert(out.end(), name, name + 4);
    }
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// An iTunes metadata box (udta/meta/ilst) around the ilst's items.
Bytes Udta(const Bytes &items) {
    const Bytes hdlr =
        Box("hdlr", Join({Bytes(8, 0), {'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l'}, Bytes(9, 0)}));
    return Box("udta", Box("meta", Join({Bytes(4, 0), hdlr, Box("ilst", items)})));
}

// A text item: its "data" box of type 1 (UTF-8).
Bytes TextItem(const char *name, const std::string &text) {
    Bytes body = {0, 0, 0, 1, 0, 0, 0, 0};
    body.insert(body.end(), text.begin(), text.end());
    return Box(name, Box("data", body));
}

// The fixture with its movie box's "udta" boxes replaced by extra (which
// holds whole boxes); the movie box must be the file's last box.
Bytes WithMovieExtra(const FixtureEntry &entry, const Bytes &extra) {
    const Bytes file = ReadFileBytes(entry.m4aPath);
    size_t pos = 0, moov = 0;
    while (pos + 8 <= file.size()) {
        if (memcmp(&file[pos + 4], "moov", 4) == 0) moov = pos;
        pos += Big32(file, pos);
    }
    EXPECT_EQ(moov + Big32(file, moov), file.size()) << "the movie box is not last";
    Bytes children;
    for (size_t at = moov + 8; at < file.size(); at += Big32(file, at))
        if (memcmp(&file[at + 4], "udta", 4) != 0)
            children.insert(children.end(), file.begin() + at, file.begin() + at + Big32(file, at));
    children.insert(children.end(), extra.begin(), extra.end());
    Bytes out(file.begin(), file.begin() + moov);
    const Bytes movie = Box("moov", children);
    out.insert(out.end(), movie.begin(), movie.end());
    return out;
}

// Deeply nested boxes, very many boxes, an item larger than any tag: info
// and decode (to WAV, through every source) finish with one warning and the
// samples as they are; a few levels of nesting are read as usual.
TEST(CliTagSafety, UnsafeBoxTreesLeaveTheTagsUnread) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const Bytes title = TextItem("\251nam", "Still here");
    const std::string deep = "its tags are not read: the file has boxes nested deeper than " +
                             std::to_string(kMaxBoxDepth) + " levels";
    Bytes giant = {0x04, 0x10, 0, 0, 0xa9, 'c', 'm', 't'}; // 65 MiB, past the file's end
    giant.resize(64, 'x');
    const struct {
        const char *name;
        Bytes extra;
        std::string warning; // empty: the tags are read
    } cases[] = {
        {"udta", Join({Udta(title), Nested("udta", 100000)}), deep},
        {"ilst", Udta(Join({title, Nested("ilst", 100000)})), deep},
        {"trak", Join({Udta(title), Nested("trak", 100000)}), deep},
        {"many boxes", {}, ""}, // built below
        {"giant item", Udta(Join({title, giant})),
         "its tags are not read: the file has a tag item of 68157440 bytes (more than 64 MiB)"},
        {"twenty levels", Join({Udta(title), Nested("udta", 20)}), ""},
    };
    Bytes many;
    for (uint64_t i = 0; i <= kMaxBoxCount; ++i)
        many.insert(many.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    CliScratch scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool manyBoxes = std::string(c.name) == "many boxes";
        const std::string warning = manyBoxes ? "its tags are not read: the file has more than " +
                                                    std::to_string(kMaxBoxCount) + " boxes"
                                              : c.warning;
        const std::string path = scratch.Path("nested.m4a");
        WriteBytes(path, WithMovieExtra(entry, manyBoxes ? Join({Udta(title), Box("udta", many)})
                                                         : c.extra));
        CliRun info = RunCli({"info", path});
        ASSERT_EQ(info.status, 0) << info.err;
        if (warning.empty()) {
            EXPECT_EQ(info.err, "");
            EXPECT_NE(info.out.find("title: Still here\n"), std::string::npos) << info.out;
        } else {
            EXPECT_EQ(info.err, "zelkalac: " + path + ": warning: " + warning + "\n");
            EXPECT_EQ(info.out.find("title:"), std::string::npos) << info.out;
        }
        EXPECT_NE(info.out.find("frames: " + std::to_string(entry.frames) + "\n"),
                  std::string::npos);
        for (const char *source : {"path", "memory", "host"}) {
            SCOPED_TRACE(source);
            const std::string out = scratch.Path("out.wav");
            CliRun decoded = RunCli({"decode", path, "--source", source, "-f", "-o", out});
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_EQ(decoded.err, warning.empty() ? ""
                                                   : "zelkalac: " + path + ": warning: " + warning +
                                                         "; the WAV has none\n");
            WavFile wav = ParseWav(ReadFileBytes(out));
            ASSERT_TRUE(wav.ok) << wav.error;
            EXPECT_TRUE(SameSamples(wav.data, ExpectedPcm(entry, "default"), 2));
            EXPECT_EQ(wav.hasList, warning.empty());
        }
    }
}

// Texts that are not UTF-8 are shown with U+FFFD, a NUL is escaped and never
// ends the text silently; each kind gets one warning line.
TEST(CliTagSafety, InvalidUtf8AndNulAreShownAndSaid) {
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const std::string repaired = "warning: the title tag holds bytes that are not UTF-8, shown as "
                                 "U+FFFD";
    const std::string nul = "warning: the artist tag holds a NUL character, shown as \\u0000 (\\0 "
                            "in text); the WAV's texts end before it";
    const struct {
        const char *name;
        Bytes items;
        std::string text; // info's line(s)
        std::string json; // the "tags" member
        std::vector<std::string> warnings;
        std::string inam, iart; // the WAV's INAM and IART, "" when absent
    } cases[] = {
        {"invalid UTF-8",
         TextItem("\251nam", "Caf\xe9 \xc3\xa9 \xed\xa0\x80 \xf0\x9f\x8e"),
         "title: Caf\xef\xbf\xbd \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n",
         "\"tags\": {\"title\": \"Caf\xef\xbf\xbd \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}",
         {repaired},
         "Caf\xef\xbf\xbd \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         ""},
        {"NUL",
         TextItem("\251ART", std::string("Art\0ist", 7)),
         "artist: Art\\0ist\n",
         "\"tags\": {\"artist\": \"Art\\u0000ist\"}",
         {nul},
         "",
         "Art"},
        {"both, and a well-formed text",
         Join({TextItem("\251nam", "\xff"), TextItem("\251ART", std::string("\0x", 2)),
               TextItem("\251alb", "\xe6\x97\xa5\xe6\x9c\xac")}),
         "title: \xef\xbf\xbd\nartist: \\0x\nalbum: \xe6\x97\xa5\xe6\x9c\xac\n",
         "\"tags\": {\"title\": \"\xef\xbf\xbd\", \"artist\": \"\\u0000x\", \"album\": "
         "\"\xe6\x97\xa5\xe6\x9c\xac\"}",
         {repaired, nul},
         "\xef\xbf\xbd",
         ""},
    };
    CliScratch scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.Path("texts.m4a");
        WriteBytes(path, WithMovieExtra(entry, Udta(c.items)));
        std::string warnings;
        for (const std::string &warning : c.warnings)
            warnings += "zelkalac: " + path + ": " + warning + "\n";
        CliRun text = RunCli({"info", path});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, warnings);
        EXPECT_NE(text.out.find("type code: 0x10e00\n" + c.text), std::string::npos) << text.out;
        CliRun json = RunCli({"info", path, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
        const std::string out = scratch.Path("texts.wav");
        CliRun decoded = RunCli({"decode", path, "-f", "-o", out});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.err, warnings);
        WavFile wav = ParseWav(ReadFileBytes(out));
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_EQ(wav.info.count("INAM") ? wav.info["INAM"] : "", c.inam);
        EXPECT_EQ(wav.info.count("IART") ? wav.info["IART"] : "", c.iart);
    }
}

// The UTF-8 check against a plain decoder of code points, on every sequence
// of up to three bytes from an alphabet of boundary bytes.
TEST(CliTagSafety, Utf8CheckMatchesThePlainRule) {
    // Well-formed: a lead byte, the right number of continuation bytes, a
    // code point that needs that many, not a surrogate, at most U+10FFFF.
    auto plain = [](const std::string &text) {
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            size_t length = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
            if (length == 0 || i + length > text.size()) return false;
            uint32_t point = length == 1 ? c : c & (0x7f >> length);
            for (size_t k = 1; k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xc0) != 0x80) return false;
                point = point << 6 | (next & 0x3f);
            }
            const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
                return false;
            i += length;
        }
        return true;
    };
    const unsigned char alphabet[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                      0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    const size_t n = sizeof alphabet;
    size_t checked = 0;
    for (size_t length = 1; length <= 4; ++length) {
        size_t total = 1;
        for (size_t k = 0; k < length; ++k)
            total *= n;
        for (size_t code = 0; code < total; ++code) {
            std::string text;
            for (size_t k = 0, c = code; k < length; ++k, c /= n)
                text += static_cast<char>(alphabet[c % n]);
            ASSERT_EQ(ValidUtf8(text), plain(text)) << checked;
            const std::string fixed = RepairUtf8(text);
            EXPECT_TRUE(plain(fixed));
            if (plain(text)) {
                EXPECT_EQ(fixed, text);
            }
            ++checked;
        }
    }
}

} // namespace
