// Tags: info shows those of an AtomicParsley-tagged file in text and JSON,
// and decode carries them into the WAV's LIST/INFO chunk (not into raw, not
// with --no-tags).
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// What make_fixtures.py gives tagged_2ch_16.
const char kComment[] = "made by \"make_fixtures.py\" \\ with\ta tab";

// Text output is searched line by line, so other lines may stand between the expected ones. The
// JSON tags are matched as one unbroken string, so their order and punctuation count too.
TEST(CliTags, InfoShowsTheTags) {
    const FixtureEntry entry = FindFixture("tagged_2ch_16");
    CliRun text = RunCli({"info", entry.m4aPath});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // Each string ends in a newline, so a value with anything after it does not match. In the
    // comment line the backslash and the tab come out as two-character escapes while the quotes
    // stay bare; the JSON below escapes the quotes as well.
    for (const std::string &line : std::vector<std::string>{
             "codec: alac\n", "channel layout: stereo\n", "title: Fixture tagged_2ch_16\n",
             "artist: zelkalac tests\n", "album: Synthesized\n", "track: 3/9\n", "date: 2024\n",
             "genre: Test Tones\n", "comment: made by \"make_fixtures.py\" \\\\ with\\ta tab\n",
             "cover art: png, 71 bytes, 2 x 2\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " not in\n" << text.out;

    CliRun json = RunCli({"info", entry.m4aPath, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(LineCount(json.out), 1);
    // The match runs through the closing brace and newline, so tags and cover_art must be the last
    // members of the object. Track numbers are bare numbers, the date is a string.
    EXPECT_NE(json.out.find(", \"tags\": {\"title\": \"Fixture tagged_2ch_16\", \"artist\": "
                            "\"zelkalac tests\", \"album\": \"Synthesized\", \"date\": \"2024\", "
                            "\"genre\": \"Test Tones\", \"comment\": \"made by "
                            "\\\"make_fixtures.py\\\" \\\\ with\\ta tab\", \"track\": 3, "
                            "\"track_count\": 9}, \"cover_art\": [{\"type\": \"png\", "
                            "\"bytes\": 71, \"width\": 2, \"height\": 2}]}\n"),
              std::string::npos)
        << json.out;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(json.out.rfind("{\"file\": \"" + entry.m4aPath + "\", \"size\": ", 0), 0u)
        << json.out;

    // A file without tags shows none.
    CliRun plain = RunCli({"info", FindFixture("music_2ch_16").m4aPath, "--json"});
    // Stops here on failure, because the output of a failed run could lack "tags" for the wrong
    // reason and pass the next check.
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("\"tags\""), std::string::npos) << plain.out;
}

// The WAV's LIST/INFO chunk holds the tags, the samples are unchanged;
// --no-tags and raw output carry none; standard input (read into memory) has
// them too.
TEST(CliTags, DecodeWritesListInfo) {
    const FixtureEntry entry = FindFixture("tagged_2ch_16");
    // The whole map is compared, so an extra entry fails as well as a missing one. Number and
    // count share one IPRT text, "3/9", and ICMT holds the raw tab and backslash, not the escapes
    // that info prints.
    const std::map<std::string, std::string> expected = {{"INAM", "Fixture tagged_2ch_16"},
                                                         {"IART", "zelkalac tests"},
                                                         {"IPRD", "Synthesized"},
                                                         {"IPRT", "3/9"},
                                                         {"ICRD", "2024"},
                                                         {"IGNR", "Test Tones"},
                                                         {"ICMT", kComment}};
    // The tags field says whether a LIST chunk is expected; stdinInput replaces the path with "-".
    const struct {
        std::vector<std::string> options;
        bool stdinInput;
        bool tags;
    } cases[] = {{{}, false, true},
                 {{"--no-tags"}, false, false},
                 {{"--source", "procs"}, false, true},
                 {{"--format", "f32", "-j", "4"}, false, true},
                 {{}, true, true}};
    for (const auto &c : cases) {
        std::string trace = c.stdinInput ? "stdin " : "";
        for (const std::string &option : c.options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        CliScratch scratch;
        const std::string out = scratch.Path("out.wav");
        std::vector<std::string> args = {"decode", c.stdinInput ? "-" : entry.m4aPath, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun run = RunCli(args, c.stdinInput ? entry.m4aPath : "");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        WavFile wav = ParseWav(ReadFileBytes(out));
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_EQ(wav.hasList, c.tags);
        if (c.tags) {
            EXPECT_EQ(wav.info, expected);
        }
        // Looks only at the second option, so a float case must put "f32" there. The size test
        // guards the index: {} and {"--no-tags"} have no element 1, and {"--source", "procs"}
        // yields false, giving 2-byte samples.
        const bool floatOutput = c.options.size() > 1 && c.options[1] == "f32";
        EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, floatOutput), floatOutput ? 4 : 2));
    }
    CliScratch scratch;
    CliRun raw = RunCli({"decode", entry.m4aPath, "--raw", "-o", scratch.Path("out.raw")});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // The file goes into the comparison whole, without ParseWav, because raw output has no header
    // to skip.
    EXPECT_TRUE(
        SameSamples(ReadFileBytes(scratch.Path("out.raw")), ExpectedBytes(entry, false), 2));
}

// Tags that TagLib cannot read (an "ilst" box whose size is smaller than its
// header) do not stop the decode: a warning, the samples, no LIST chunk.
TEST(CliTags, UnreadableTagsStillDecode) {
    const FixtureEntry entry = FindFixture("tagged_2ch_16");
    std::vector<uint8_t> bytes = ReadFileBytes(entry.m4aPath);
    const std::string ilst = "ilst";
    auto at = std::search(bytes.begin(), bytes.end(), ilst.begin(), ilst.end());
    // Without a match, at would be the end and the writes below would overwrite the last four
    // bytes of the file instead.
    ASSERT_TRUE(at != bytes.end());
    // An MPEG-4 box starts with a four-byte size followed by its four-byte type, so a type found
    // at offset 1000 has its size at 996 to 999.
    const size_t size = static_cast<size_t>(at - bytes.begin()) - 4;
    // The size is big-endian: 0, 0, 0, 3 reads as 3, less than the 8 bytes that size and type take
    // by themselves.
    bytes[size] = bytes[size + 1] = bytes[size + 2] = 0;
    bytes[size + 3] = 3;
    CliScratch scratch;
    const std::string input = scratch.Path("broken_tags.m4a");
    WriteBytes(input, bytes);

    CliRun run = RunCli({"decode", input, "-o", scratch.Path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared in full, so a second warning or a repeated one would fail.
    EXPECT_EQ(run.err,
              "zelkalac: " + input + ": warning: its tags cannot be read; the WAV has none\n");
    WavFile wav = ParseWav(ReadFileBytes(scratch.Path("out.wav")));
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_FALSE(wav.hasList);
    EXPECT_TRUE(SameSamples(wav.data, ExpectedBytes(entry, false), 2));

    CliRun info = RunCli({"info", input});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "zelkalac: " + input + ": warning: its tags cannot be read\n");
    // The stream's own facts must still be printed after the warning, not just a zero status
    // returned.
    EXPECT_NE(info.out.find("frames: 13230\n"), std::string::npos) << info.out;
}

} // namespace
