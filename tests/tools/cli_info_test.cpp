// zelkalac info: the key: value lines and the JSON object, against what the
// fixture's manifest and file say.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"

#include "support/fixtures.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// A path that stat cannot read gives 0, the same answer as for an empty file.
uint64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The values info must print for an entry, formatted as it prints them; name
// is the input as given; a download has no size and brand.
std::map<std::string, std::string> ExpectedFacts(const FixtureEntry &entry, bool floatOutput,
                                                 const std::string &name = "",
                                                 bool download = false) {
    // The decoded bytes count the format decode writes by default.
    const uint64_t bytes = uint64_t(entry.frames) * entry.channels *
                           (floatOutput        ? 4
                            : entry.bits <= 16 ? 2
                                               : 3);
    // The stream's byte rate: the packets' bytes per second of audio, rounded
    // down; reported in kbps as one single-precision multiplication by 0.008.
    const uint64_t byteRate = uint64_t(entry.rate) * MdatPayloadBytes(entry.m4aPath) / entry.frames;
    // The product stays in float because a double could round to another last digit in "%.1f". A
    // byte rate of 176400 gives 1411.2. The cast to int32_t needs a byte rate below 2^31.
    const float kbps = float(int32_t(byteRate)) * 0.008f;
    char seconds[32], rate[32];
    // The cast to double keeps the fraction that an integer division would drop: 13230 frames at
    // 44100 Hz print as "0.300".
    snprintf(seconds, sizeof seconds, "%.3f", double(entry.frames) / entry.rate);
    snprintf(rate, sizeof rate, "%.1f", double(kbps));
    // Indexed by channel count, so entry 0 only fills the place of a count that does not occur; a
    // count above 8 would read past the end.
    const char *const layouts[9] = {"",    "mono", "stereo", "3.0",       "4.0",
                                    "5.0", "5.1",  "6.1",    "7.1 (wide)"};
    // The tests compare this map whole, so a line that info adds, drops or renames fails them as
    // much as a wrong value does. The decoded bytes of 13230 frames with 6 channels of 24 bits are
    // 13230 * 6 * 3 = 238140.
    std::map<std::string, std::string> facts = {{"file", name.empty() ? entry.m4aPath : name},
                                                {"codec", "alac"},
                                                {"sample rate", std::to_string(entry.rate)},
                                                {"channels", std::to_string(entry.channels)},
                                                {"channel layout", layouts[entry.channels]},
                                                {"source bits", std::to_string(entry.bits)},
                                                {"frames", std::to_string(entry.frames)},
                                                {"seconds", seconds},
                                                {"decoded bytes", std::to_string(bytes)},
                                                {"bit rate", std::string(rate) + " kbps"},
                                                {"type code", "0x10e00"}};
    // Leaving the two keys out for a download also checks that info does not print them.
    if (!download) {
        facts["size"] = std::to_string(FileSize(entry.m4aPath)) + " bytes";
        facts["brand"] = "M4A ";
    }
    return facts;
}

// "key: value" lines; fails on any other line or a repeated key.
std::map<std::string, std::string> ParseLines(const std::string &text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            ADD_FAILURE() << "not a key: value line: '" << line << "'";
            // A bad line is recorded and skipped, so one run reports every such line.
            continue;
        }
        // emplace keeps the first value of a repeated key and returns false in second, which fails
        // the test.
        EXPECT_TRUE(values.emplace(line.substr(0, colon), line.substr(colon + 2)).second)
            << "repeated key in '" << line << "'";
    }
    return values;
}

// A flat JSON object of numbers: {"key": 12, "other": 1.5}. Fails on anything else.
std::map<std::string, std::string> ParseFlatJson(const std::string &text) {
    // Values are kept as raw text, quotes included: {"size": 12, "codec": "alac"} gives 12 and
    // "alac" with its quotes. Escapes are not decoded, and a value ends at the first comma or
    // closing brace, so a string must hold neither.
    std::map<std::string, std::string> values;
    size_t at = text.find_first_not_of(" \n");
    if (at == std::string::npos || text[at] != '{') {
        ADD_FAILURE() << "not a JSON object: " << text;
        return values;
    }
    ++at;
    // Only a closing brace after a value returns from inside the loop; each break leads to the
    // failure below it. An empty object and a comma before the closing brace therefore fail too,
    // as a quote must start every key.
    for (;;) {
        at = text.find_first_not_of(" \n", at);
        if (at == std::string::npos || text[at] != '"') break;
        size_t endKey = text.find('"', at + 1);
        std::string key = text.substr(at + 1, endKey - at - 1);
        // For a key without its closing quote, endKey is npos and endKey + 1 wraps to 0. The
        // search then starts over at the front of the text, finds no colon there and the loop
        // ends.
        at = text.find_first_not_of(" ", endKey + 1);
        if (at == std::string::npos || text[at] != ':') break;
        at = text.find_first_not_of(" ", at + 1);
        size_t endValue = text.find_first_of(",}", at);
        if (endValue == std::string::npos) break;
        values[key] = text.substr(at, endValue - at);
        at = endValue;
        if (text[at] == '}') {
            // Only spaces and newlines may follow, so a second object on the output is a failure.
            EXPECT_EQ(text.find_first_not_of(" \n", at + 1), std::string::npos)
                << "text after the object: " << text;
            return values;
        }
        ++at;
    }
    ADD_FAILURE() << "malformed JSON object: " << text;
    return values;
}

// Each name runs through both TEST_P bodies below. The parameters are bare pointers, so the
// strings must outlive the test run, as literals do.
const char *const kInfoFixtures[] = {"music_1ch_16", "music_2ch_24", "music_6ch_24",
                                     "music_8ch_16", "rate_8000",    "rate_96000",
                                     "short_1ch_24", "long_2ch_16",  "noise_2ch_16"};

class CliInfo : public ::testing::TestWithParam<const char *> {};

TEST_P(CliInfo, LinesGiveTheFilesValues) {
    FixtureEntry entry = FindFixture(GetParam());
    CliRun run = RunCli({"info", entry.m4aPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ParseLines(run.out), ExpectedFacts(entry, false));
}

TEST_P(CliInfo, JsonGivesTheSameValues) {
    FixtureEntry entry = FindFixture(GetParam());
    CliRun run = RunCli({"info", entry.m4aPath, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The parser accepts newlines between members, so the rule of one object per line needs its
    // own check.
    EXPECT_EQ(LineCount(run.out), 1);
    std::map<std::string, std::string> expected = ExpectedFacts(entry, false);
    std::string kbps = expected["bit rate"];
    // The JSON key carries the unit, so "1411.2 kbps" is cut to 1411.2. erase would throw if the
    // suffix were absent.
    kbps.erase(kbps.find(" kbps"));
    // The same facts in JSON form: strings gain quotes, size loses its " bytes", and the type code
    // is decimal, 0x10e00 being 65536 + 14 * 256 = 69120.
    EXPECT_EQ(ParseFlatJson(run.out),
              (std::map<std::string, std::string>{
                  {"file", "\"" + entry.m4aPath + "\""},
                  {"size", std::to_string(FileSize(entry.m4aPath))},
                  {"brand", "\"M4A \""},
                  {"codec", "\"alac\""},
                  {"sample_rate", expected["sample rate"]},
                  {"channels", expected["channels"]},
                  {"channel_layout", "\"" + expected["channel layout"] + "\""},
                  {"source_bits", expected["source bits"]},
                  {"frames", expected["frames"]},
                  {"seconds", expected["seconds"]},
                  {"decoded_bytes", expected["decoded bytes"]},
                  {"bit_rate_kbps", kbps},
                  {"type_code", "69120"}}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliInfo, ::testing::ValuesIn(kInfoFixtures));

// Every source describes the same stream; --float counts 4 bytes a sample.
TEST(CliInfoSources, AgreeAndFloatDoublesTheDecodedBytes) {
    FixtureEntry entry = FindFixture("music_2ch_16");
    for (const char *source : {"path", "memory", "procs", "host"}) {
        SCOPED_TRACE(source);
        CliRun run = RunCli({"info", entry.m4aPath, "--source", source});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ParseLines(run.out), ExpectedFacts(entry, false));
    }
    // A 16-bit sample grows from 2 bytes to 4 in the decoded bytes; the other facts, source bits
    // included, must not change.
    CliRun run = RunCli({"info", entry.m4aPath, "--float"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ParseLines(run.out), ExpectedFacts(entry, true));
}

// A download is described as the same file on disk.
TEST(CliInfoSources, UrlGivesTheSameValues) {
    FixtureEntry entry = FindFixture("faststart_2ch_16");
    // Declared outside the loop so that it serves both runs.
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    for (const char *source : {"url", "host"}) {
        SCOPED_TRACE(source);
        CliRun run = RunCli({"info", server.Url("faststart_2ch_16.m4a"), "--source", source});
        ASSERT_EQ(run.status, 0) << run.err;
        // The frames and bit rate expected come from the entry's file on disk; only the name is
        // the URL.
        EXPECT_EQ(ParseLines(run.out),
                  ExpectedFacts(entry, false, server.Url("faststart_2ch_16.m4a"), true));
    }
}

} // namespace
