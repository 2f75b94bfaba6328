// zelkalac test and --md5: every input decoded in full without an output,
// one line per input in input order and a summary; the MD5 of the audio is
// FLAC's (metaflac --show-md5sum of flac-made files of the same source).
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"

#include "support/fixtures.h"
#include "tools/output/audio_digest.h"
#include "tools/output/md5.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The summary without its time ("in 0.12 s"), which varies.
std::string WithoutTime(const std::string &summary) {
    return summary.substr(0, summary.rfind(", in "));
}

bool HaveProgram(const char *name) {
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Md5Of(const std::string &text) {
    Md5 md5;
    Md5Update(md5, text.data(), text.size());
    uint8_t digest[16];
    Md5Final(md5, digest);
    return Md5Hex(digest);
}

// RFC 1321's test suite, and the same message given in pieces of every size.
TEST(Md5, RfcTestSuite) {
    const struct {
        const char *message;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Md5Of(c.message), c.digest);
        const std::string message = c.message;
        for (size_t piece = 1; piece <= 70; ++piece) {
            Md5 md5;
            for (size_t at = 0; at < message.size(); at += piece)
                Md5Update(md5, message.data() + at, std::min(piece, message.size() - at));
            uint8_t digest[16];
            Md5Final(md5, digest);
            EXPECT_EQ(Md5Hex(digest), c.digest) << "in pieces of " << piece;
        }
    }
}

// The digest of samples given in any format that keeps every bit equals the
// digest of the source's values packed as FLAC hashes them (the plain
// version below), for random 16-, 20- and 24-bit values.
TEST(AudioDigest, EveryFormatGivesTheSourcesDigest) {
    std::mt19937 random(7);
    for (uint32_t bits : {16u, 20u, 24u}) {
        SCOPED_TRACE(bits);
        std::vector<int32_t> values(3001);
        for (int32_t &v : values)
            v = static_cast<int32_t>(random() % (1u << bits)) - (1 << (bits - 1));
        values[0] = -(1 << (bits - 1));
        values[1] = (1 << (bits - 1)) - 1;
        std::string packed;
        const uint32_t bytes = (bits + 7) / 8;
        for (int32_t v : values)
            for (uint32_t k = 0; k < bytes; ++k)
                packed += static_cast<char>(static_cast<uint32_t>(v) >> (8 * k));
        const std::string expected = Md5Of(packed);
        for (SampleFormat format :
             {SampleFormat::S16, SampleFormat::S24, SampleFormat::S32, SampleFormat::F32}) {
            SCOPED_TRACE(SampleFormatName(format));
            AudioDigest digest;
            std::string why;
            if (format == SampleFormat::S16 && bits > 16) {
                EXPECT_FALSE(AudioDigestStart(digest, bits, format, why));
                continue;
            }
            ASSERT_TRUE(AudioDigestStart(digest, bits, format, why)) << why;
            std::vector<uint8_t> given;
            for (int32_t v : values) {
                uint32_t word;
                uint32_t size = SampleFormatBytes(format);
                if (format == SampleFormat::F32) {
                    const float f = static_cast<float>(v) / static_cast<float>(1u << (bits - 1));
                    memcpy(&word, &f, 4);
                } else {
                    word = static_cast<uint32_t>(v) << (size * 8 - bits);
                }
                for (uint32_t k = 0; k < size; ++k)
                    given.push_back(static_cast<uint8_t>(word >> (8 * k)));
            }
            // In two calls of odd sizes, as the decode's blocks come.
            const size_t half =
                given.size() / 2 / SampleFormatBytes(format) * SampleFormatBytes(format);
            AudioDigestAdd(digest, given.data(), half);
            AudioDigestAdd(digest, given.data() + half, given.size() - half);
            EXPECT_EQ(AudioDigestHex(digest), expected);
        }
    }
}

// The table of inputs: good, damaged in its packets, cut short, not ALAC at
// all; one line each in input order whatever -j, a summary, status 1.
TEST(CliTest, OneLinePerInputInOrderAndASummary) {
    CliScratch scratch;
    const FixtureEntry good = FindFixture("music_2ch_16");
    const FixtureEntry surround = FindFixture("music_6ch_24");
    std::vector<uint8_t> damaged = ReadFileBytes(good.m4aPath);
    // Garbage over the middle of the media data (the file's movie box is last).
    for (size_t i = damaged.size() / 4; i < damaged.size() / 2; ++i)
        damaged[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> cut = ReadFileBytes(FindFixture("faststart_2ch_16").m4aPath);
    cut.resize(cut.size() * 6 / 10);
    const std::string damagedPath = scratch.Path("damaged.m4a"), cutPath = scratch.Path("cut.m4a"),
                      textPath = scratch.Path("notes.m4a");
    WriteBytes(damagedPath, damaged);
    WriteBytes(cutPath, cut);
    WriteBytes(textPath, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    const std::vector<std::string> inputs = {good.m4aPath, damagedPath, cutPath, textPath,
                                             surround.m4aPath};
    std::vector<std::string> first;
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> args = {"test", "-j", jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), inputs.size() + 1) << run.out;
        EXPECT_EQ(lines[0], good.m4aPath + ": ok");
        EXPECT_EQ(lines[1].rfind(damagedPath + ": FAILED: ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind(cutPath + ": FAILED: the stream ended after ", 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find(" s of the stream, which announces 0.300 s)"), std::string::npos)
            << lines[2];
        EXPECT_EQ(lines[3], textPath + ": FAILED: not an MPEG-4 file (error 41)") << lines[3];
        EXPECT_EQ(lines[4], surround.m4aPath + ": ok");
        EXPECT_EQ(WithoutTime(lines[5]), "5 files, 3 failed, 0.600 s of audio");
        if (first.empty()) {
            first = lines;
        } else {
            lines.back() = WithoutTime(lines.back());
            first.back() = WithoutTime(first.back());
            EXPECT_EQ(lines, first);
        }
    }
    // Nothing written anywhere, the inputs untouched.
    EXPECT_EQ(scratch.List().size(), 3u);

    // Good inputs only: status 0. -q: nothing but failures; -v: the facts.
    CliRun ok = RunCli({"test", good.m4aPath, surround.m4aPath});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(WithoutTime(Lines(ok.out).back()), "2 files, 0 failed, 0.600 s of audio");
    CliRun quiet = RunCli({"test", "-q", good.m4aPath, textPath});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, textPath + ": FAILED: not an MPEG-4 file (error 41)\n");
    CliRun verbose = RunCli({"test", "-v", surround.m4aPath});
    EXPECT_EQ(Lines(verbose.out).front(),
              surround.m4aPath + ": ok (44100 Hz, 5.1, 24-bit, 0.300 s)");
}

// Sixteen inputs on eight threads: sixteen lines in order and the summary.
TEST(CliTest, SixteenInputsOnEightThreads) {
    std::vector<std::string> args = {"test", "-j", "8"};
    const char *const names[] = {"music_1ch_16", "music_2ch_16", "music_2ch_24", "music_6ch_24"};
    for (int i = 0; i < 16; ++i)
        args.push_back(FindFixture(names[i % 4]).m4aPath);
    CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 17u) << run.out;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(lines[i], args[3 + i] + ": ok");
    EXPECT_EQ(WithoutTime(lines[16]), "16 files, 0 failed, 4.800 s of audio");
}

// The digest of what test and decode --md5 print equals metaflac's of a FLAC
// file that flac made from the same source (decoded here to WAV first):
// 16-bit stereo, 24-bit 5.1, 16-bit and 24-bit mono. decode --md5 prints it
// for every output format that keeps the source's bits.
TEST(CliTest, Md5IsTheOneFlacStores) {
    if (!HaveProgram("flac") || !HaveProgram("metaflac"))
        GTEST_SKIP() << "flac is not installed (scripts/setup.sh installs it)";
    CliScratch scratch;
    for (const char *name : {"music_2ch_16", "music_6ch_24", "music_1ch_16", "music_1ch_24"}) {
        SCOPED_TRACE(name);
        const FixtureEntry entry = FindFixture(name);
        const std::string wav = scratch.Path(std::string(name) + ".wav");
        const std::string flacFile = scratch.Path(std::string(name) + ".flac");
        CliRun decoded = RunCli({"decode", entry.m4aPath, "-o", wav, "--md5"});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        ASSERT_EQ(system(("flac -s -f -o '" + flacFile + "' '" + wav + "'").c_str()), 0);
        FILE *pipe = popen(("metaflac --show-md5sum '" + flacFile + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        const std::string flacDigest(line, 32);

        CliRun tested = RunCli({"test", "--md5", entry.m4aPath});
        ASSERT_EQ(tested.status, 0) << tested.err;
        EXPECT_EQ(Lines(tested.out).front(), entry.m4aPath + ": ok, md5 " + flacDigest);
        EXPECT_EQ(decoded.out, flacDigest + "  " + entry.m4aPath + "\n");
        for (const char *format : {"s24", "s32", "f32"}) {
            SCOPED_TRACE(format);
            CliRun other = RunCli({"decode", entry.m4aPath, "--format", format, "--md5", "-f", "-o",
                                   scratch.Path("other.wav")});
            ASSERT_EQ(other.status, 0) << other.err;
            EXPECT_EQ(other.out, flacDigest + "  " + entry.m4aPath + "\n");
        }
        // Into standard output the digest goes to standard error.
        CliRun piped = RunCli({"decode", entry.m4aPath, "--md5", "-o", "-"});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, flacDigest + "  " + entry.m4aPath + "\n");
    }
    // s16 of a 24-bit source loses bits: no digest, and a warning that says so.
    CliRun lossy = RunCli({"decode", FindFixture("music_2ch_24").m4aPath, "--format", "s16",
                           "--md5", "-o", scratch.Path("lossy.wav")});
    EXPECT_EQ(lossy.status, 0) << lossy.err;
    EXPECT_EQ(lossy.out, "");
    EXPECT_NE(lossy.err.find("warning: no MD5: s16 samples do not keep every bit"),
              std::string::npos)
        << lossy.err;
}

} // namespace
