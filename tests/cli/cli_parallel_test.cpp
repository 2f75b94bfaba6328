// zelkalac decode on several threads: several inputs at once (one of them
// broken), --out-dir, and one long input split across threads, which must
// give the bytes of a one-thread decode whatever the number of threads.
#include "cli/cli_expect.h"
#include "cli/cli_runner.h"
#include "cli/wav_reader.h"

#include "support/fixtures.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t BigEndian32(const std::vector<uint8_t> &bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The file offset of packet index in an ffmpeg file whose media data comes
// first: its packets lie back to back from the start of the mdat payload, and
// "stsz" holds their sizes.
size_t PacketOffset(const std::vector<uint8_t> &file, uint32_t index) {
    size_t at = 0, payload = 0;
    while (at + 8 <= file.size()) {
        if (memcmp(&file[at + 4], "mdat", 4) == 0) payload = at + 8;
        const uint32_t size = BigEndian32(file, at);
        if (size < 8) break;
        at += size;
    }
    const uint8_t kStsz[4] = {'s', 't', 's', 'z'};
    auto stsz = std::search(file.begin(), file.end(), kStsz, kStsz + 4);
    EXPECT_NE(payload, 0u);
    EXPECT_TRUE(stsz != file.end());
    if (payload == 0 || stsz == file.end()) return 0;
    const size_t table = static_cast<size_t>(stsz - file.begin()) + 4 + 4; // type, version/flags
    EXPECT_EQ(BigEndian32(file, table), 0u) << "packets of one size";
    EXPECT_LT(index, BigEndian32(file, table + 4));
    size_t offset = payload;
    for (uint32_t i = 0; i < index; ++i)
        offset += BigEndian32(file, table + 8 + 4 * i);
    return offset;
}

// With a packet that does not decode, -j N gives what one thread gives. With
// --keep-partial (keepArgs: the decode command without -j and -o): the same
// bytes into a file and on a pipe, and the same warning; without it, the same
// failure and no output.
void ExpectOneThreadOutcome(const CliScratch &scratch, const std::string &input,
                            const std::vector<std::string> &keepArgs,
                            std::initializer_list<const char *> jobsList, const CliRun &one,
                            const std::vector<uint8_t> &bytes, const CliRun &onePiped) {
    for (const char *jobs : jobsList) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> many = keepArgs;
        many.insert(many.end(), {"-j", jobs, "-f", "-o", scratch.Path("jn")});
        CliRun run = RunCli(many);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, one.err);
        EXPECT_TRUE(ReadFileBytes(scratch.Path("jn")) == bytes) << "the file differs from -j 1";
        many.back() = "-";
        CliRun piped = RunCli(many);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, one.err);
        EXPECT_TRUE(piped.out == onePiped.out) << "the pipe differs from -j 1";
        CliRun strict = RunCli({"decode", input, "-j", jobs, "-o", scratch.Path("strict")});
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("the stream ended after "), std::string::npos) << strict.err;
        EXPECT_FALSE(PathExists(scratch.Path("strict")));
    }
}

// Several inputs, one of them not an MPEG-4 file and one cut in its media
// data: the good ones are decoded exactly, the broken ones leave nothing and
// one line each, and the status is 1.
TEST(CliParallel, SeveralInputsWithBrokenOnes) {
    CliScratch scratch;
    const FixtureEntry stereo = FindFixture("music_2ch_16");
    const FixtureEntry surround = FindFixture("music_6ch_24");
    const std::string text = scratch.Path("notes.m4a");
    WriteBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    std::vector<uint8_t> cutBytes = ReadFileBytes(FindFixture("faststart_2ch_16").m4aPath);
    cutBytes.resize(cutBytes.size() * 6 / 10);
    const std::string cut = scratch.Path("cut.m4a");
    WriteBytes(cut, cutBytes);
    const std::string a = scratch.Path("a.m4a"), b = scratch.Path("b.m4a");
    WriteBytes(a, ReadFileBytes(stereo.m4aPath));
    WriteBytes(b, ReadFileBytes(surround.m4aPath));

    for (const char *jobs : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        CliRun run = RunCli({"decode", a, text, cut, b, "--float", "-j", jobs});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(LineCount(run.err), 2) << run.err;
        EXPECT_NE(run.err.find("zelkalac: " + text +
                               ": not an MPEG-4 file with Apple Lossless audio (error 41)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("zelkalac: " + cut + ": the stream ended after "), std::string::npos)
            << run.err;
        WavFile wavA = ParseWav(ReadFileBytes(scratch.Path("a.wav")));
        WavFile wavB = ParseWav(ReadFileBytes(scratch.Path("b.wav")));
        ASSERT_TRUE(wavA.ok && wavB.ok) << wavA.error << wavB.error;
        EXPECT_TRUE(SameSamples(wavA.data, ExpectedBytes(stereo, true), 4));
        EXPECT_TRUE(SameSamples(wavB.data, ExpectedBytes(surround, true), 4));
        EXPECT_EQ(
            Sorted(scratch.List()),
            (std::vector<std::string>{"a.m4a", "a.wav", "b.m4a", "b.wav", "cut.m4a", "notes.m4a"}))
            << "a broken input left an output, or a temporary file was left behind";
        unlink(scratch.Path("a.wav").c_str());
        unlink(scratch.Path("b.wav").c_str());
    }
}

// --out-dir puts every output there under its input's name; the bar counts
// the files.
TEST(CliParallel, OutDirHoldsEveryOutput) {
    CliScratch scratch;
    const std::vector<std::string> names = {"music_1ch_16", "music_2ch_24", "music_5ch_16",
                                            "short_2ch_16"};
    std::vector<std::string> args = {"decode"};
    for (const std::string &name : names)
        args.push_back(FindFixture(name).m4aPath);
    for (const char *option :
         {"--out-dir", scratch.dir().c_str(), "--raw", "-j", "3", "--progress"})
        args.push_back(option);
    CliRun run = RunCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("100%  4/4 files"), std::string::npos) << run.err;
    std::vector<std::string> expectedNames;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const FixtureEntry entry = FindFixture(name);
        EXPECT_TRUE(SameSamples(ReadFileBytes(scratch.Path(name + ".raw")),
                                ExpectedPcm(entry, "default"), FormatBytes(entry, "default")));
        expectedNames.push_back(name + ".raw");
    }
    EXPECT_EQ(Sorted(scratch.List()), Sorted(expectedNames));

    CliRun missing =
        RunCli({"decode", FindFixture("music_1ch_16").m4aPath, "--out-dir", scratch.Path("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "zelkalac: " + scratch.Path("none") + ": cannot write: no such directory\n");
}

struct SplitCase {
    const char *fixture;
    const char *seek;    // nullptr: from the start
    uint64_t firstFrame; // where the output starts: the packet that holds the seek time
};

// One long input, split or not: -j 1 gives the source samples, and every other
// count of threads the same bytes, in WAV and raw, 16-bit and float, into a
// file and into a pipe. Without --float the source's depth: 24 bits for split_6ch_24.
TEST(CliParallel, LongInputGivesTheSameBytesOnAnyNumberOfThreads) {
    const SplitCase cases[] = {
        {"split_2ch_16", nullptr, 0},
        {"split_2ch_16", "1.1", 45056}, // frame 48510 lies in packet 11
        {"split_6ch_24", nullptr, 0},
        {"split_6ch_24", "0.5", 20480}, // frame 24000 lies in packet 5
    };
    for (const SplitCase &c : cases) {
        const FixtureEntry entry = FindFixture(c.fixture);
        for (bool floatOutput : {false, true}) {
            for (bool raw : {false, true}) {
                SCOPED_TRACE(std::string(c.fixture) +
                             (c.seek ? std::string(" --seek ") + c.seek : "") +
                             (floatOutput ? " --float" : "") + (raw ? " --raw" : ""));
                CliScratch scratch;
                std::vector<std::string> base = {"decode", entry.m4aPath};
                if (c.seek) base.insert(base.end(), {"--seek", c.seek});
                if (floatOutput) base.push_back("--float");
                if (raw) base.push_back("--raw");
                auto with = [&](std::vector<std::string> more) {
                    std::vector<std::string> args = base;
                    args.insert(args.end(), more.begin(), more.end());
                    return args;
                };
                const std::string reference = scratch.Path("j1");
                CliRun one = RunCli(with({"-j", "1", "-o", reference}));
                ASSERT_EQ(one.status, 0) << one.err;
                const std::vector<uint8_t> bytes = ReadFileBytes(reference);
                std::vector<uint8_t> samples = bytes;
                if (!raw) {
                    WavFile wav = ParseWav(bytes);
                    ASSERT_TRUE(wav.ok) << wav.error;
                    samples = wav.data;
                }
                const char *format = floatOutput ? "f32" : "default";
                ASSERT_TRUE(SameSamples(samples, ExpectedPcm(entry, format, c.firstFrame),
                                        FormatBytes(entry, format)));
                for (const char *jobs : {"2", "7", "64"}) {
                    SCOPED_TRACE(std::string("-j ") + jobs);
                    const std::string out = scratch.Path(std::string("j") + jobs);
                    CliRun file = RunCli(with({"-j", jobs, "-o", out}));
                    ASSERT_EQ(file.status, 0) << file.err;
                    EXPECT_EQ(file.err, "");
                    EXPECT_TRUE(ReadFileBytes(out) == bytes) << "the file differs from -j 1";
                    CliRun pipe = RunCli(with({"-j", jobs, "-o", "-"}));
                    ASSERT_EQ(pipe.status, 0) << pipe.err;
                    EXPECT_TRUE(AsBytes(pipe.out) == bytes) << "the pipe differs from -j 1";
                }
            }
        }
    }
}

// A packet that does not decode is dropped by the stream, and the output of a
// one-thread decode closes up behind it. Split across threads, the range that
// holds it ends late, and from there the decode must read on in one stream to
// give the same bytes and the same verdict.
TEST(CliParallel, DroppedPacketGivesTheOneThreadBytes) {
    const FixtureEntry entry = FindFixture("split_2ch_16");
    CliScratch scratch;
    std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    // Element type 2 (coupling channel), which the decoder refuses: packet 20
    // of 87, inside a range.
    const size_t at = PacketOffset(file, 20);
    ASSERT_GT(at, 0u);
    file[at] = 0x40;
    const std::string input = scratch.Path("dropped.m4a");
    WriteBytes(input, file);

    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "wav");
        std::vector<std::string> base = {"decode", input, "--keep-partial", "-f"};
        if (raw) base.push_back("--raw");
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-j", "1", "-o", scratch.Path("j1")});
        CliRun one = RunCli(args);
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_NE(one.err.find("warning: the stream ended after "), std::string::npos) << one.err;
        const std::vector<uint8_t> bytes = ReadFileBytes(scratch.Path("j1"));
        std::vector<uint8_t> samples = bytes;
        if (!raw) samples = ParseWav(bytes).data;
        // The source without packet 20's 4096 frames.
        std::vector<uint8_t> expected = ExpectedBytes(entry, false);
        expected.erase(expected.begin() + 20 * 4096 * 4, expected.begin() + 21 * 4096 * 4);
        ASSERT_TRUE(SameSamples(samples, expected, 2));
        // A WAV header on a pipe cannot be corrected afterwards: the pipe has its own reference.
        args.back() = "-";
        CliRun onePiped = RunCli(args);
        ASSERT_EQ(onePiped.status, 0) << onePiped.err;
        EXPECT_EQ(raw, AsBytes(onePiped.out) == bytes);
        ExpectOneThreadOutcome(scratch, input, base, {"2", "7", "64"}, one, bytes, onePiped);
    }
}

// A packet dropped in digital silence: the bytes read on past the range's end
// are zeros as are the next range's first ones, so comparing 16 KiB of them
// did not show the shift, and the split output kept silence in place of the
// packet and succeeded where one thread reports the early end. Ranges are
// 16 packets here: packet 10 is followed by a whole range of silence and more,
// packet 30 by silence up to the music in the next range.
TEST(CliParallel, DroppedPacketInSilenceGivesTheOneThreadBytes) {
    const FixtureEntry entry = FindFixture("split_silent_start_2ch_16");
    for (uint32_t packet : {10u, 30u}) {
        SCOPED_TRACE("packet " + std::to_string(packet));
        CliScratch scratch;
        std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
        const size_t at = PacketOffset(file, packet);
        ASSERT_GT(at, 0u);
        file[at] = 0x40; // element type 2, which the decoder refuses
        const std::string input = scratch.Path("dropped.m4a");
        WriteBytes(input, file);

        std::vector<std::string> args = {"decode", input, "--keep-partial",  "-j",
                                         "1",      "-o",  scratch.Path("j1")};
        CliRun one = RunCli(args);
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_NE(one.err.find("warning: the stream ended after "), std::string::npos) << one.err;
        const std::vector<uint8_t> bytes = ReadFileBytes(scratch.Path("j1"));
        std::vector<uint8_t> expected = ExpectedBytes(entry, false);
        expected.erase(expected.begin() + packet * 4096 * 4,
                       expected.begin() + (packet + 1) * 4096 * 4);
        ASSERT_TRUE(SameSamples(ParseWav(bytes).data, expected, 2));
        args.back() = "-";
        CliRun onePiped = RunCli(args);
        ASSERT_EQ(onePiped.status, 0) << onePiped.err;
        ExpectOneThreadOutcome(scratch, input, {"decode", input, "--keep-partial"}, {"2", "7"}, one,
                               bytes, onePiped);
    }
}

// What a decode left: its status and messages, and the output file (into a
// file) or what came through the pipe.
struct Outcome {
    int status = -1;
    std::string err;
    bool exists = false;        // the output file is there (into a file)
    std::vector<uint8_t> bytes; // of the file, or of the pipe
};

Outcome DecodeOutcome(std::vector<std::string> args, const std::string &output) {
    args.insert(args.end(), {"-o", output});
    CliRun run = RunCli(args);
    Outcome outcome;
    outcome.status = run.status;
    outcome.err = run.err;
    if (output == "-") {
        outcome.bytes = AsBytes(run.out);
    } else {
        outcome.exists = PathExists(output);
        if (outcome.exists) outcome.bytes = ReadFileBytes(output);
        unlink(output.c_str());
    }
    return outcome;
}

// Audio that repeats every packet (or every two) around the join between two
// ranges, and packets that do not decode in the range before it: the range's
// stream runs packets ahead, and its bytes past the range's end equal the next
// range's first bytes, the content being the same a packet later. The split
// took that for a clean join and succeeded, writing the file at full length,
// where one thread reports that the stream ended early. Ranges are 16 packets
// here, at every -j: the fixtures repeat over packets 24 to 43 (one of them
// over the whole file), the damaged packets lie in the range of packets 16 to
// 31, and the join at packet 32 lies in the repeating part. Each case is
// decoded into a file and into a pipe, by one thread and split.
TEST(CliParallel, PacketDroppedInPeriodicAudioGivesTheOneThreadOutcome) {
    const char *fixtures[] = {"periodic_minus1_2ch_16",       "periodic_dc1000_2ch_16",
                              "periodic_quarter_rate_2ch_16", "periodic_one_packet_2ch_16",
                              "periodic_two_packets_2ch_16",  "periodic_zeros_2ch_16",
                              "periodic_minus1_whole_2ch_16"};
    // The first packet of the range, one in its middle, its last before the
    // join, and two in the range.
    const std::vector<std::vector<uint32_t>> damaged = {{16}, {24}, {31}, {18, 29}};
    const char *const kJobs[] = {"2", "3", "8"};
    size_t cell = 0; // cases so far, for the -j in turn
    for (size_t fixture = 0; fixture < sizeof fixtures / sizeof fixtures[0]; ++fixture) {
        const char *name = fixtures[fixture];
        const FixtureEntry entry = FindFixture(name);
        const std::vector<uint8_t> source = ExpectedBytes(entry, false);
        for (size_t place = 0; place < damaged.size(); ++place) {
            const std::vector<uint32_t> &packets = damaged[place];
            std::string where;
            for (uint32_t packet : packets)
                where += " " + std::to_string(packet);
            SCOPED_TRACE(std::string(name) + ", packets" + where + " damaged");
            CliScratch scratch;
            std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
            for (uint32_t packet : packets) {
                const size_t at = PacketOffset(file, packet);
                ASSERT_GT(at, 0u);
                file[at] = 0x40; // element type 2, which the decoder refuses
            }
            const std::string input = scratch.Path("damaged.m4a");
            WriteBytes(input, file);
            // One thread gives the source without those packets.
            std::vector<uint8_t> expected = source;
            for (size_t i = packets.size(); i-- > 0;)
                expected.erase(expected.begin() + packets[i] * 4096 * 4,
                               expected.begin() + (packets[i] + 1) * 4096 * 4);

            {
                // One of the four forms (WAV or raw, with or without
                // --keep-partial) per damaged file, in turn, so that each
                // fixture has every form and each place every form across the
                // fixtures; -j 2, 3 and 8 in turn likewise.
                const size_t form = (fixture + place) % 4;
                const bool keep = form % 2 == 0;
                const bool raw = form < 2;
                const char *jobs = kJobs[(cell++) % 3];
                SCOPED_TRACE(std::string(keep ? "--keep-partial" : "") + (raw ? " --raw" : "") +
                             " -j " + jobs);
                std::vector<std::string> args = {"decode", input};
                if (keep) args.push_back("--keep-partial");
                if (raw) args.push_back("--raw");
                const std::string out = scratch.Path("out");
                args.insert(args.end(), {"-j", "1"});
                const Outcome oneFile = DecodeOutcome(args, out);
                const Outcome onePipe = DecodeOutcome(args, "-");
                EXPECT_EQ(oneFile.status, keep ? 0 : 1) << oneFile.err;
                EXPECT_NE(oneFile.err.find("the stream ended after "), std::string::npos);
                EXPECT_EQ(oneFile.exists, keep);
                if (keep) {
                    EXPECT_TRUE(SameSamples(raw ? oneFile.bytes : ParseWav(oneFile.bytes).data,
                                            expected, 2));
                }
                args.back() = jobs;
                const Outcome manyFile = DecodeOutcome(args, out);
                EXPECT_EQ(manyFile.status, oneFile.status);
                EXPECT_EQ(manyFile.err, oneFile.err);
                EXPECT_EQ(manyFile.exists, oneFile.exists);
                EXPECT_TRUE(manyFile.bytes == oneFile.bytes) << "the file differs";
                const Outcome manyPipe = DecodeOutcome(args, "-");
                EXPECT_EQ(manyPipe.status, onePipe.status);
                EXPECT_EQ(manyPipe.err, onePipe.err);
                EXPECT_TRUE(manyPipe.bytes == onePipe.bytes) << "the pipe differs";
            }
        }
    }
}

// Interrupted while several downloads are decoded, every worker stops and
// every partial output is removed.
TEST(CliParallel, InterruptedJobLeavesNothing) {
    TestHttpServer server(GeneratedFixtureDir());
    ASSERT_TRUE(server.ok());
    CliScratch scratch;
    std::vector<std::string> args = {"decode"};
    for (const char *name :
         {"faststart_2ch_16.m4a", "long_2ch_16_faststart.m4a", "faststart_6ch_24.m4a"})
        args.push_back(server.Url(name, "chunk=2048&delay=100"));
    args.insert(args.end(), {"--out-dir", scratch.dir(), "-j", "3"});
    CliRun run = RunCliInterrupted(
        args, [&] { return scratch.List().size() >= 2; }, SIGINT);
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_TRUE(scratch.List().empty()) << "left behind: " << scratch.List()[0];
}

} // namespace
