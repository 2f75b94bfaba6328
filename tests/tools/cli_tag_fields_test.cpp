// The tags people keep, set by AtomicParsley on a copy of a fixture (Japanese
// and accented texts, a newline in the comment and the lyrics, a PNG and a
// JPEG cover that ffmpeg made): info shows every one in text and JSON, decode
// writes them into LIST/INFO and into an "id3 " chunk that TagLib reads back
// (and ffprobe, where installed), --export-cover writes the first cover byte
// for byte.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <string>
#include <vector>

namespace {

const char kTitle[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2"; // 日本語の曲
// The literal is split because a hex escape takes every hex digit that follows: "\x87elik" would
// read the e as part of the number.
const char kArtist[] = "Zo\xc3\xab \xc3\x87"
                       "elik"; // Zoë Çelik
const char kAlbumArtist[] = "Various \xc3\x84rtists";
const char kComposer[] = "J\xc3\xb6rg Komponist";
// The newline here and in the lyrics has to survive as a real newline in the WAV's tags, while
// info must print it escaped.
const char kComment[] = "line one\nline two";
const char kLyrics[] = "la la\nsecond line";
const char kEncoder[] = "zelk encoder 1";

// Returns the raw status from system(), good only for comparing with 0. Output is discarded, so a
// command whose text is needed has to go through popen. Callers wrap paths and tag texts in single
// quotes, which keeps newlines intact but means that none of them may hold a single quote.
int Shell(const std::string &command) {
    return system((command + " >/dev/null 2>&1").c_str());
}

// The tagged copy and its two covers, made once per test in scratch.
struct Tagged {
    std::string path, png, jpeg;
    // Stays false when a tool fails or is not installed; the paths are filled in either way, so
    // tests check this first.
    bool ok = false;
};

// All files lie in the caller's scratch directory, so the result is of use only while that object
// lives.
Tagged MakeTagged(const CliScratch &scratch) {
    Tagged t;
    t.png = scratch.Path("cover.png");
    t.jpeg = scratch.Path("cover.jpg");
    t.path = scratch.Path("tagged.m4a");
    const std::string plain = scratch.Path("plain.m4a");
    WriteBytes(plain, ReadFileBytes(FindFixture("music_2ch_16").m4aPath));
    // Neither cover is square and their sizes differ, so a swap of width and height, or of the two
    // covers, shows up in what info prints.
    if (Shell("ffmpeg -v error -f lavfi -i color=red:s=4x6 -frames:v 1 -y '" + t.png + "'") != 0 ||
        Shell("ffmpeg -v error -f lavfi -i color=blue:s=8x2 -frames:v 1 -y '" + t.jpeg + "'") != 0)
        return t;
    // The PNG is given before the JPEG. The tests rely on that order: info lists them so, the APIC
    // frames are compared by index, and --export-cover is expected to give the PNG.
    const std::string command =
        std::string("AtomicParsley '") + plain + "' --title '" + kTitle + "' --artist '" + kArtist +
        "' --album Album --albumArtist '" + kAlbumArtist + "' --composer '" + kComposer +
        "' --disk 1/2 --tracknum 4/12 --lyrics '" + kLyrics + "' --encodingTool '" + kEncoder +
        "' --compilation true --comment '" + kComment + "' --genre Test --year 2025 --artwork '" +
        t.png + "' --artwork '" + t.jpeg + "' --output '" + t.path + "'";
    t.ok = Shell(command) == 0;
    return t;
}

// Holds the bytes unchanged, NULs included, so whole binary files can be compared or searched as
// strings.
std::string FileText(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Each form of info's output is matched as one unbroken block, so the order of the tags counts
// too, and an unexpected line or member between them fails the test.
TEST(CliTagFields, InfoShowsEveryTagAndEachCover) {
    CliScratch scratch;
    const Tagged tagged = MakeTagged(scratch);
    ASSERT_TRUE(tagged.ok) << "ffmpeg or AtomicParsley failed";
    CliRun text = RunCli({"info", tagged.path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // The block begins at the line before the title, so nothing may come between the two. Cover
    // byte counts are read from the files, since they depend on the ffmpeg that made them. The
    // doubled backslashes stand for the two characters \n that info prints in place of a newline.
    const std::string expected =
        std::string("type code: 0x10e00\n") + "title: " + kTitle + "\nartist: " + kArtist +
        "\nalbum: Album\nalbum artist: " + kAlbumArtist + "\ncomposer: " + kComposer +
        "\ntrack: 4/12\ndisc: 1/2\ndate: 2025\ngenre: Test\n"
        "compilation: yes\ncomment: line one\\nline two\n"
        "lyrics: la la\\nsecond line\nencoder: " +
        kEncoder + "\ncover art: png, " + std::to_string(ReadFileBytes(tagged.png).size()) +
        " bytes, 4 x 6\ncover art: jpeg, " + std::to_string(ReadFileBytes(tagged.jpeg).size()) +
        " bytes, 8 x 2\n";
    EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;

    CliRun json = RunCli({"info", tagged.path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(LineCount(json.out), 1);
    // Here \\n is JSON's own escape, which a parser turns back into a newline. Track and disc are
    // split into numbers: 4/12 in the text form becomes track 4 and track_count 12. The closing
    // "]}\n" makes cover_art the last member of the object.
    const std::string tags =
        std::string(", \"tags\": {\"title\": \"") + kTitle + "\", \"artist\": \"" + kArtist +
        "\", \"album\": \"Album\", \"album_artist\": \"" + kAlbumArtist + "\", \"composer\": \"" +
        kComposer +
        "\", \"date\": \"2025\", \"genre\": \"Test\", \"comment\": \"line one\\nline two\", "
        "\"lyrics\": \"la la\\nsecond line\", \"encoder\": \"" +
        kEncoder +
        "\", \"track\": 4, \"track_count\": 12, \"disc\": 1, \"disc_count\": 2, "
        "\"compilation\": true}, \"cover_art\": [{\"type\": \"png\", \"bytes\": " +
        std::to_string(ReadFileBytes(tagged.png).size()) +
        ", \"width\": 4, \"height\": 6}, {\"type\": \"jpeg\", \"bytes\": " +
        std::to_string(ReadFileBytes(tagged.jpeg).size()) + ", \"width\": 8, \"height\": 2}]}\n";
    EXPECT_NE(json.out.find(tags), std::string::npos) << json.out;
}

// A comment whose newline is followed by "title: forged" stays on its line.
TEST(CliTagFields, NewlineInATagForgesNoLine) {
    CliScratch scratch;
    const std::string plain = scratch.Path("plain.m4a"), out = scratch.Path("forged.m4a");
    WriteBytes(plain, ReadFileBytes(FindFixture("music_2ch_16").m4aPath));
    // The comment also carries the terminal sequence that clears the screen (ESC [2J), which must
    // not reach the output as it is.
    ASSERT_EQ(Shell("AtomicParsley '" + plain +
                    "' --comment 'real\ntitle: forged\x1b[2J' --output '" + out + "'"),
              0);
    CliRun text = RunCli({"info", out});
    ASSERT_EQ(text.status, 0) << text.err;
    // This works only with a fixture that has no title of its own, since a real title line would
    // match as well.
    EXPECT_EQ(text.out.find("\ntitle:"), std::string::npos) << text.out;
    // The newline comes out as the two characters \n and the escape byte as the four characters
    // \x1b, all on the comment's one line.
    EXPECT_NE(text.out.find("\ncomment: real\\ntitle: forged\\x1b[2J\n"), std::string::npos)
        << text.out;
}

// The WAV: LIST/INFO with the texts it has ids for, and an ID3v2.4 tag with
// every tag and both covers, which TagLib reads back; --no-cover leaves the
// pictures out, --no-tags both chunks.
TEST(CliTagFields, DecodeWritesListInfoAndAnId3Chunk) {
    CliScratch scratch;
    const Tagged tagged = MakeTagged(scratch);
    ASSERT_TRUE(tagged.ok) << "ffmpeg or AtomicParsley failed";
    const FixtureEntry entry = FindFixture("music_2ch_16");
    const std::string wavPath = scratch.Path("tagged.wav");
    CliRun run = RunCli({"decode", tagged.path, "-o", wavPath});
    ASSERT_EQ(run.status, 0) << run.err;
    WavFile wav = ParseWav(ReadFileBytes(wavPath));
    ASSERT_TRUE(wav.ok) << wav.error;
    // The samples are compared with those of the untagged fixture: tagging the copy and writing
    // the extra chunks must leave the audio alone.
    EXPECT_TRUE(SameSamples(wav.data, ExpectedPcm(entry, "default"), 2));
    // An id that is missing from the list reads as an empty string here, so it fails the
    // comparison.
    EXPECT_EQ(wav.info["INAM"], kTitle);
    EXPECT_EQ(wav.info["IART"], kArtist);
    EXPECT_EQ(wav.info["IMUS"], kComposer);
    EXPECT_EQ(wav.info["ISFT"], kEncoder);
    EXPECT_EQ(wav.info["ICMT"], kComment);

    {
        // The block closes TagLib's file before ffprobe reads the same path. The tag and its
        // frames belong to this object and must not be used after it.
        TagLib::RIFF::WAV::File file(wavPath.c_str());
        ASSERT_TRUE(file.isValid());
        ASSERT_TRUE(file.hasID3v2Tag());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
        EXPECT_EQ(tag->header()->majorVersion(), 4u);
        // Gives the first frame with this id as UTF-8. A missing frame becomes an empty string, so
        // the comparison fails instead of front() being called on an empty list.
        auto frame = [&](const char *id) {
            const TagLib::ID3v2::FrameList list = tag->frameListMap()[id];
            return list.isEmpty() ? std::string() : list.front()->toString().to8Bit(true);
        };
        EXPECT_EQ(frame("TIT2"), kTitle);
        EXPECT_EQ(frame("TPE1"), kArtist);
        EXPECT_EQ(frame("TALB"), "Album");
        EXPECT_EQ(frame("TPE2"), kAlbumArtist);
        EXPECT_EQ(frame("TCOM"), kComposer);
        // Number and total share one text in ID3v2, so 4 of 12 is a single frame here and not two
        // fields as in the JSON.
        EXPECT_EQ(frame("TRCK"), "4/12");
        EXPECT_EQ(frame("TPOS"), "1/2");
        EXPECT_EQ(frame("TDRC"), "2025");
        EXPECT_EQ(frame("TCON"), "Test");
        EXPECT_EQ(frame("TSSE"), kEncoder);
        EXPECT_EQ(frame("TCMP"), "1");
        EXPECT_EQ(tag->comment().to8Bit(true), kComment);
        // Only the second line is looked for, which is enough to show that the lyrics go on past
        // the newline.
        EXPECT_NE(frame("USLT").find("second line"), std::string::npos) << frame("USLT");
        const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
        // The loop below indexes both pictures, so a wrong count has to end the test here.
        ASSERT_EQ(pictures.size(), 2u);
        const char *const files[] = {tagged.png.c_str(), tagged.jpeg.c_str()};
        const char *const types[] = {"image/png", "image/jpeg"};
        for (int i = 0; i < 2; ++i) {
            // The list holds pointers to the base frame class; the cast gives null if TagLib did
            // not parse the frame as a picture.
            auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(pictures[i]);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->mimeType().to8Bit(), types[i]);
            const TagLib::ByteVector data = picture->picture();
            // The size is passed along because image data holds NUL bytes, at which a plain C
            // string would end.
            EXPECT_EQ(std::string(data.data(), data.size()), FileText(files[i])) << files[i];
        }
    }

    // A second reader for the same tags, skipped without a failure where ffprobe is not on the
    // PATH.
    if (Shell("command -v ffprobe") == 0) {
        FILE *pipe =
            popen(("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + wavPath + "'")
                      .c_str(),
                  "r");
        ASSERT_NE(pipe, nullptr);
        std::string probed;
        char buffer[512];
        // Pieces of up to 511 characters are joined, so a line longer than the buffer is still
        // found whole.
        while (fgets(buffer, sizeof buffer, pipe))
            probed += buffer;
        pclose(pipe);
        // The newline at the end makes the whole value count: a title with anything after it would
        // not match.
        EXPECT_NE(probed.find(std::string("TAG:title=") + kTitle + "\n"), std::string::npos)
            << probed;
        EXPECT_NE(probed.find(std::string("TAG:artist=") + kArtist + "\n"), std::string::npos)
            << probed;
    }

    const std::string bare = scratch.Path("bare.wav");
    CliRun noCover = RunCli({"decode", tagged.path, "--no-cover", "-o", bare});
    ASSERT_EQ(noCover.status, 0) << noCover.err;
    {
        TagLib::RIFF::WAV::File file(bare.c_str());
        ASSERT_TRUE(file.hasID3v2Tag());
        EXPECT_TRUE(file.ID3v2Tag()->frameListMap()["APIC"].isEmpty());
        // The title is still there, so --no-cover drops the pictures and not the whole tag.
        EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), kTitle);
    }
    const std::string none = scratch.Path("none.wav");
    CliRun noTags = RunCli({"decode", tagged.path, "--no-tags", "-o", none});
    ASSERT_EQ(noTags.status, 0) << noTags.err;
    WavFile plain = ParseWav(ReadFileBytes(none));
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_FALSE(plain.hasList);
    // Searches the whole file, samples included, so it relies on the fixture's audio not
    // containing these four bytes. TagLib's view of the same file is checked after it.
    EXPECT_EQ(FileText(none).find("id3 "), std::string::npos);
    TagLib::RIFF::WAV::File file(none.c_str());
    EXPECT_FALSE(file.hasID3v2Tag());
}

// --export-cover: the first cover as stored, from info and from decode (raw
// output too); a file without covers is refused by info.
TEST(CliTagFields, ExportCoverWritesTheFirstCoverAsStored) {
    CliScratch scratch;
    const Tagged tagged = MakeTagged(scratch);
    ASSERT_TRUE(tagged.ok) << "ffmpeg or AtomicParsley failed";
    const std::string fromInfo = scratch.Path("info.png"), fromDecode = scratch.Path("dec.png");
    CliRun info = RunCli({"info", tagged.path, "--export-cover", fromInfo});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(FileText(fromInfo), FileText(tagged.png));
    // Raw output has no chunks to hold a cover, but the export goes to a file of its own and must
    // work all the same.
    CliRun decode = RunCli({"decode", tagged.path, "--raw", "--export-cover", fromDecode, "-o",
                            scratch.Path("a.raw")});
    ASSERT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(FileText(fromDecode), FileText(tagged.png));

    // A JPEG first.
    const std::string jpegFirst = scratch.Path("jpeg.m4a"), plain = scratch.Path("p.m4a");
    WriteBytes(plain, ReadFileBytes(FindFixture("music_2ch_16").m4aPath));
    // With the JPEG as the only artwork added, the export has to give back JPEG bytes, so a fixed
    // choice of the PNG type would fail.
    ASSERT_EQ(Shell("AtomicParsley '" + plain + "' --artwork '" + tagged.jpeg + "' --output '" +
                    jpegFirst + "'"),
              0);
    const std::string jpeg = scratch.Path("out.jpg");
    CliRun fromJpeg = RunCli({"info", jpegFirst, "--export-cover", jpeg});
    ASSERT_EQ(fromJpeg.status, 0) << fromJpeg.err;
    EXPECT_EQ(FileText(jpeg), FileText(tagged.jpeg));

    // The fixture itself, without the tagging step, serves as the file that has no cover.
    const std::string none = FindFixture("music_2ch_16").m4aPath;
    CliRun missing = RunCli({"info", none, "--export-cover", scratch.Path("none.png")});
    // For info the export was the request, so its failure is the exit status; decode below reports
    // the same text as a warning and returns 0.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zelkalac: " + none + ": has no cover art to export to " +
                               scratch.Path("none.png") + "\n");
    // decode writes the audio all the same, with a warning.
    CliRun decoded = RunCli({"decode", none, "--export-cover", scratch.Path("none.png"), "-o",
                             scratch.Path("none.wav")});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "zelkalac: " + none + ": warning: has no cover art to export to " +
                               scratch.Path("none.png") + "\n");
    // The message alone would not show that decode went on, so the WAV itself is looked for.
    EXPECT_TRUE(PathExists(scratch.Path("none.wav")));
}

} // namespace
