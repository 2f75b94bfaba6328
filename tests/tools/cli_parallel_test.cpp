// zelkalac decode on several threads: several inputs at once (one of them
// broken), --out-dir, and one long input split across threads, which must
// give the bytes of a one-thread decode whatever the number of threads.
#include "tools/cli_expect.h"
#include "tools/cli_runner.h"
#include "tools/wav_reader.h"

#include "support/alac_muxer.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/packet_writer.h"
#include "tools/output/md5.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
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
        EXPECT_NE(run.err.find("zelkalac: " + text + ": not an MPEG-4 file (error 41)\n"),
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

// The source's 16-bit samples with silence in place of the damaged packets
// (4096 frames each; the last packet may be shorter).
std::vector<uint8_t> WithSilence(std::vector<uint8_t> source, const std::vector<uint32_t> &packets,
                                 size_t frameBytes) {
    for (uint32_t packet : packets) {
        const size_t from = std::min(source.size(), size_t(packet) * 4096 * frameBytes);
        const size_t to = std::min(source.size(), size_t(packet + 1) * 4096 * frameBytes);
        std::fill(source.begin() + from, source.begin() + to, 0);
    }
    return source;
}

// A copy of the fixture at input with the given packets damaged: their first
// element is of type 2 (a coupling element), which the decoder refuses.
void WriteDamaged(const FixtureEntry &entry, const std::vector<uint32_t> &packets,
                  const std::string &input) {
    std::vector<uint8_t> file = ReadFileBytes(entry.m4aPath);
    for (uint32_t packet : packets) {
        const size_t at = PacketOffset(file, packet);
        ASSERT_GT(at, 0u);
        file[at] = 0x40;
    }
    WriteBytes(input, file);
}

// A packet that does not decode, which the stream skips: it becomes silence
// of its length at its place, so that every later sample keeps its time, and
// each damaged stretch is named with its time and length. The output has the
// source's length, on one thread and split, into a file and into a pipe, with
// the same bytes and messages; without --keep-partial the decode fails naming
// the first damaged packet. Once the output closed up behind the packet, and
// every later sample came 4096 frames early.
TEST(CliParallel, DamagedPacketBecomesSilenceAtItsPlace) {
    const FixtureEntry entry = FindFixture("split_2ch_16"); // 87 packets, the last of 865 frames
    const std::vector<uint8_t> source = ExpectedBytes(entry, false);
    const struct {
        std::vector<uint32_t> packets;
        std::vector<std::string> lines; // of standard error after "zelkalac: INPUT: "
        std::string failure;            // without --keep-partial
    } cases[] = {
        {{18},
         {"warning: packet 18 at 1.672 s: 4,096 frames of silence"},
         "packet 18 at 1.672 s does not decode (4,096 frames)"},
        {{18, 40},
         {"warning: packet 18 at 1.672 s: 4,096 frames of silence",
          "warning: packet 40 at 3.715 s: 4,096 frames of silence"},
         "packet 18 at 1.672 s does not decode (4,096 frames), nor does 1 more packet after it"},
        {{30, 31},
         {"warning: packets 30 to 31 at 2.786 s: 8,192 frames of silence"},
         "packets 30 to 31 at 2.786 s do not decode (8,192 frames)"},
        {{0, 86},
         {"warning: packet 0 at 0.000 s: 4,096 frames of silence",
          "warning: packet 86 at 7.988 s: 865 frames of silence"},
         "packet 0 at 0.000 s does not decode (4,096 frames), nor does 1 more packet after it"},
    };
    for (const auto &c : cases) {
        std::string where;
        for (uint32_t packet : c.packets)
            where += " " + std::to_string(packet);
        SCOPED_TRACE("packets" + where);
        CliScratch scratch;
        const std::string input = scratch.Path("damaged.m4a");
        WriteDamaged(entry, c.packets, input);
        std::string lines;
        for (const std::string &line : c.lines)
            lines += "zelkalac: " + input + ": " + line + "\n";
        const std::vector<uint8_t> expected = WithSilence(source, c.packets, 4);
        std::vector<uint8_t> reference; // the one-thread file
        for (const char *jobs : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string out = scratch.Path("out.wav");
            CliRun file = RunCli({"decode", input, "--keep-partial", "-f", "-j", jobs, "-o", out});
            ASSERT_EQ(file.status, 0) << file.err;
            EXPECT_EQ(file.err, lines);
            const std::vector<uint8_t> bytes = ReadFileBytes(out);
            WavFile wav = ParseWav(bytes);
            ASSERT_TRUE(wav.ok) << wav.error;
            ASSERT_EQ(wav.data.size(), source.size()) << "not the source's length";
            EXPECT_TRUE(SameSamples(wav.data, expected, 2));
            if (reference.empty()) reference = bytes;
            EXPECT_TRUE(bytes == reference) << "the file differs from -j 1";
            // The WAV header on a pipe announces the length that comes.
            CliRun pipe = RunCli({"decode", input, "--keep-partial", "-j", jobs, "-o", "-"});
            ASSERT_EQ(pipe.status, 0) << pipe.err;
            EXPECT_EQ(pipe.err, lines);
            EXPECT_TRUE(AsBytes(pipe.out) == reference) << "the pipe differs from the file";
            CliRun raw =
                RunCli({"decode", input, "--keep-partial", "--raw", "-j", jobs, "-o", "-"});
            ASSERT_EQ(raw.status, 0) << raw.err;
            EXPECT_TRUE(SameSamples(AsBytes(raw.out), expected, 2));
            if (std::string(jobs) == "1") {
                // --md5 reads in order; the digest is of the samples written,
                // the silence in place included, into a file and a pipe.
                Md5 md5;
                Md5Update(md5, expected.data(), expected.size());
                uint8_t digest[16];
                Md5Final(md5, digest);
                for (const std::string &to : {out, std::string("-")}) {
                    CliRun summed =
                        RunCli({"decode", input, "--keep-partial", "--md5", "-f", "-o", to});
                    ASSERT_EQ(summed.status, 0) << summed.err;
                    // On standard output, or on standard error when the audio goes there.
                    const std::string printed = to == "-" ? summed.err : summed.out;
                    EXPECT_NE(printed.find(Md5Hex(digest)), std::string::npos) << printed;
                }
            }

            const std::string strictOut = scratch.Path("strict.wav");
            CliRun strict = RunCli({"decode", input, "-j", jobs, "-o", strictOut});
            EXPECT_EQ(strict.status, 1);
            EXPECT_EQ(strict.err, "zelkalac: " + input + ": " + c.failure +
                                      "; --keep-partial writes silence in place\n");
            EXPECT_FALSE(PathExists(strictOut));
        }
    }
}

// Many damaged packets, apart, in a run and alternating with good ones, in
// music and in audio that repeats every packet: each keeps its place.
TEST(CliParallel, ManyDamagedPacketsEachKeepTheirPlace) {
    std::vector<uint32_t> every7, run, alternating;
    for (uint32_t p = 5; p < 70; p += 7)
        every7.push_back(p);
    for (uint32_t p = 30; p < 40; ++p)
        run.push_back(p);
    for (uint32_t p = 41; p < 52; p += 2)
        alternating.push_back(p);
    for (const char *name : {"split_2ch_16", "periodic_dc1000_2ch_16"}) {
        const FixtureEntry entry = FindFixture(name);
        const std::vector<uint8_t> source = ExpectedBytes(entry, false);
        for (const std::vector<uint32_t> *packets : {&every7, &run, &alternating}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(packets->size()) +
                         " packets from " + std::to_string(packets->front()));
            CliScratch scratch;
            const std::string input = scratch.Path("damaged.m4a");
            WriteDamaged(entry, *packets, input);
            const std::vector<uint8_t> expected = WithSilence(source, *packets, 4);
            std::string err;
            for (const char *jobs : {"1", "5"}) {
                SCOPED_TRACE(std::string("-j ") + jobs);
                CliRun run =
                    RunCli({"decode", input, "--keep-partial", "--raw", "-j", jobs, "-o", "-"});
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(SameSamples(AsBytes(run.out), expected, 2));
                if (err.empty()) err = run.err;
                EXPECT_EQ(run.err, err);
            }
        }
    }
}

// With --end the stream stops before its end, where a count of its bytes
// cannot show the packets it skipped: it stood later and the range closed up
// behind them without a word. Where it stops is checked, and the damaged
// packets inside the range become silence, on one thread and split (the
// first two ranges are long enough to be split); damage past the range
// changes nothing.
TEST(CliParallel, DamagedPacketInsideARangeKeepsItsPlace) {
    const FixtureEntry entry = FindFixture("split_2ch_16");
    const std::vector<uint32_t> packets = {20, 21, 40};
    const std::vector<uint8_t> expected = WithSilence(ExpectedBytes(entry, false), packets, 4);
    CliScratch scratch;
    const std::string input = scratch.Path("damaged.m4a");
    WriteDamaged(entry, packets, input);
    const struct {
        const char *start, *end; // samples, "" for none
        const char *lines;       // of standard error, after "zelkalac: INPUT: warning: "
    } cases[] = {
        {"", "345000s",
         "packets 20 to 21 at 1.858 s: 8,192 frames of silence|packet 40 at "
         "3.715 s: 4,096 frames of silence|"},
        {"10000s", "330750s",
         "packets 20 to 21 at 1.858 s: 8,192 frames of silence|packet 40 at "
         "3.715 s: 4,096 frames of silence|"},
        {"", "83790s", "packets 20 to 21 at 1.858 s: 8,192 frames of silence|"},
        {"167580s", "330750s", "packet 40 at 3.715 s: 4,096 frames of silence|"},
        {"", "81920s", ""}, // ends where the damage begins
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("--start ") + c.start + " --end " + c.end);
        std::string lines;
        for (const char *line = c.lines; *line;) {
            const char *bar = strchr(line, '|');
            lines += "zelkalac: " + input + ": warning: " + std::string(line, bar) + "\n";
            line = bar + 1;
        }
        const uint64_t first = *c.start ? std::stoull(c.start) : 0;
        const uint64_t last = std::stoull(c.end);
        const std::vector<uint8_t> slice(expected.begin() + first * 4, expected.begin() + last * 4);
        for (const char *jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            std::vector<std::string> args = {
                "decode", input, "--keep-partial", "--raw", "--end", c.end, "-j", jobs, "-o", "-"};
            if (*c.start) args.insert(args.end(), {"--start", c.start});
            CliRun run = RunCli(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, lines);
            EXPECT_TRUE(SameSamples(AsBytes(run.out), slice, 2));
        }
    }
}

// A packet damaged in digital silence: its silence is the same as its own
// would have been, but every later packet, the music after the silence
// included, stays at its time, on one thread and split.
TEST(CliParallel, DamagedPacketInSilenceKeepsTheMusicAtItsTime) {
    const FixtureEntry entry = FindFixture("split_silent_start_2ch_16");
    const std::vector<uint8_t> source = ExpectedBytes(entry, false);
    for (uint32_t packet : {10u, 30u}) {
        SCOPED_TRACE("packet " + std::to_string(packet));
        CliScratch scratch;
        const std::string input = scratch.Path("damaged.m4a");
        WriteDamaged(entry, {packet}, input);
        const std::vector<uint8_t> expected = WithSilence(source, {packet}, 4);
        std::vector<uint8_t> reference;
        for (const char *jobs : {"1", "2", "7"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            for (bool piped : {false, true}) {
                const std::string out = piped ? "-" : scratch.Path("out.wav");
                CliRun run =
                    RunCli({"decode", input, "--keep-partial", "-f", "-j", jobs, "-o", out});
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_NE(run.err.find(": warning: packet " + std::to_string(packet) + " at "),
                          std::string::npos)
                    << run.err;
                const std::vector<uint8_t> bytes = piped ? AsBytes(run.out) : ReadFileBytes(out);
                if (reference.empty()) {
                    reference = bytes;
                    ASSERT_TRUE(SameSamples(ParseWav(bytes).data, expected, 2));
                }
                EXPECT_TRUE(bytes == reference)
                    << (piped ? "the pipe" : "the file") << " differs from -j 1";
            }
        }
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
// took that for a clean join and succeeded, writing the file at full length
// with the packets left out, where one thread reported that the stream ended
// early; now both put silence in their place. Ranges are 16 packets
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
            // One thread gives the source with silence in place of those packets.
            const std::vector<uint8_t> expected = WithSilence(source, packets, 4);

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
                EXPECT_NE(oneFile.err.find(keep ? "frames of silence" : "does not decode"),
                          std::string::npos)
                    << oneFile.err;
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

// A 24-bit stereo file of 100 packets of noise, long enough to be split, in
// which two values do not fit 24 bits (the pair's channels are one bit wider
// in the bitstream): channel 0 of frame 1234 of packet 20 and channel 1 of
// frame 5 of packet 70.
std::vector<uint8_t> OutOfRangeFile() {
    const AlacConfig config = MakeConfig(4096, 2, 24);
    AlacPackets track;
    track.record = CookieRecord(config);
    track.sampleRate = 44100;
    track.channels = 2;
    track.bits = 24;
    std::mt19937 rng(31);
    std::uniform_int_distribution<int32_t> noise(-(1 << 22), 1 << 22);
    for (uint32_t packet = 0; packet < 100; ++packet) {
        std::vector<CompressedChannel> channels(2);
        for (CompressedChannel &channel : channels) {
            channel.residuals.resize(4096);
            for (int32_t &r : channel.residuals)
                r = noise(rng);
        }
        if (packet == 20) channels[0].residuals[1234] = (1 << 23) + 100;
        if (packet == 70) channels[1].residuals[5] = -(1 << 23) - 100;
        BitWriter writer;
        PutChannelElementHeader(writer, kChannelPair, 0, false);
        PutCompressedPayload(writer, config, channels, 0, 0, 0, {});
        PutEndElement(writer);
        track.packets.push_back(writer.bytes);
        track.durations.push_back(4096);
    }
    return MuxAlac(track, MuxOptions()).Whole();
}

// A value that is not a 24-bit one fails the decode with its position. Split
// across threads, the range that held a later such value could report first,
// and its thread stopped the others: into a pipe the bytes written and into a
// file the value named varied from run to run. Now every -j writes the bytes
// before the first such value in order, and names it.
TEST(CliParallel, ValueOutOfRangeGivesTheOneThreadOutcome) {
    CliScratch scratch;
    const std::string input = scratch.Path("wide.m4a");
    WriteBytes(input, OutOfRangeFile());
    const CliRun onePipe = RunCli({"decode", input, "-j", "1", "-o", "-"});
    ASSERT_EQ(onePipe.status, 1);
    const uint64_t frame = 20 * 4096 + 1234;
    EXPECT_EQ(onePipe.err, "zelkalac: " + input + ": sample " + std::to_string(2 * frame) +
                               " of the output (frame " + std::to_string(frame) +
                               ", channel 0, at 1.885578 s) is 1.00001192, which is not a s24 "
                               "value\n");
    // The header, then every sample before the one named.
    EXPECT_EQ(onePipe.out.size(), 44 + 2 * frame * 3);
    const std::string out = scratch.Path("wide.wav");
    const CliRun oneFile = RunCli({"decode", input, "-j", "1", "-o", out});
    EXPECT_EQ(oneFile.status, 1);
    EXPECT_EQ(oneFile.err, onePipe.err);
    EXPECT_FALSE(PathExists(out));
    const CliRun oneRaw = RunCli({"decode", input, "-j", "1", "--raw", "-o", "-"});
    EXPECT_EQ(oneRaw.err, onePipe.err);
    EXPECT_EQ(oneRaw.out.size(), 2 * frame * 3);
    for (int round = 0; round < 20; ++round) {
        const char *jobs = round % 2 ? "3" : "8";
        SCOPED_TRACE("round " + std::to_string(round) + ", -j " + jobs);
        const CliRun pipe = RunCli({"decode", input, "-j", jobs, "-o", "-"});
        EXPECT_EQ(pipe.status, 1);
        EXPECT_EQ(pipe.err, onePipe.err);
        EXPECT_TRUE(pipe.out == onePipe.out) << "the pipe differs from -j 1";
        const CliRun file = RunCli({"decode", input, "-j", jobs, "-o", out});
        EXPECT_EQ(file.status, 1);
        EXPECT_EQ(file.err, onePipe.err);
        EXPECT_FALSE(PathExists(out));
        if (round % 5 == 0) {
            const CliRun raw = RunCli({"decode", input, "-j", jobs, "--raw", "-o", "-"});
            EXPECT_EQ(raw.err, onePipe.err);
            EXPECT_TRUE(raw.out == oneRaw.out) << "the raw pipe differs from -j 1";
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
