// The join check of zelkalac's split decode on its own: the window compared
// where one range meets the next, and the proof that the window would have
// shown the stream standing whole packets further on.
#include "tools/split/join_window.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const uint64_t kPacket = 64; // bytes of a packet in these streams

std::vector<uint8_t> Noise(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(bytes);
    for (uint8_t &b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Packets named by letters: each letter a packet of its own bytes (the same
// letter, the same bytes), "0" a packet of zeros.
std::vector<uint8_t> Packets(const std::string &names) {
    std::vector<uint8_t> out;
    for (char name : names) {
        std::vector<uint8_t> packet =
            name == '0' ? std::vector<uint8_t>(kPacket, 0) : Noise(kPacket, unsigned(name));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

struct Checked {
    JoinPrint print;
    ShiftProof::Verdict verdict;
};

// The window over stream and the proof against shifts of 1 to shifts packets,
// fed in pieces of chunk bytes; ended: the stream ends after these bytes.
Checked Check(const std::vector<uint8_t> &stream, uint64_t shifts, size_t chunk = 7,
              bool ended = true, uint64_t limit = 1 << 20) {
    JoinWindow window;
    ShiftProof proof;
    window.Start(kPacket, limit);
    proof.Start(shifts);
    for (size_t at = 0; at < stream.size(); at += chunk) {
        const size_t n = std::min(chunk, stream.size() - at);
        window.Add(stream.data() + at, n);
        proof.Add(window, stream.data() + at, n);
    }
    if (ended) {
        window.End();
        proof.End();
    }
    return {window.Print(), proof.verdict};
}

// The stream without its first packets packets: what a range that dropped
// that many gave on past its end.
std::vector<uint8_t> Later(const std::vector<uint8_t> &stream, uint64_t packets) {
    return std::vector<uint8_t>(stream.begin() + packets * kPacket, stream.end());
}

struct ProofCase {
    const char *what;
    std::string packets; // the stream from the next range's start
    uint64_t shifts;     // packets the range before could have lost
    ShiftProof::Verdict verdict;
};

// The window differs from the stream d packets later for every d up to the
// packets that could have been lost: proven; equal for some d: proves nothing.
TEST(JoinWindow, ProvesOnlyWhatAShiftByWholePacketsWouldChange) {
    const ProofCase cases[] = {
        {"music", "ABCDEFGHIJ", 8, ShiftProof::Proven},
        {"the first packet again one packet later", "AAAAAAAAAA", 8, ShiftProof::Proven},
        {"two-packet period, one packet lost at most", "ABABABABAB", 1, ShiftProof::Proven},
        {"two-packet period, two packets could be lost", "ABABABABAB", 2, ShiftProof::Repeats},
        {"three-packet period, two lost at most", "ABCABCABCABC", 2, ShiftProof::Proven},
        {"three-packet period, three could be lost", "ABCABCABCABC", 3, ShiftProof::Repeats},
        {"silence then music", "000ABCDEFGHIJK", 8, ShiftProof::Proven},
        {"silence, a packet, silence, the same packet", "00X00XQRSTU", 3, ShiftProof::Repeats},
        {"the same, one packet further apart", "00X000XQRSTU", 3, ShiftProof::Proven},
        {"the window's silence again, but the stream ends before its packet", "00X00", 3,
         ShiftProof::Proven},
        {"music after the repeats differs", "00X00YQRSTU", 3, ShiftProof::Proven},
    };
    for (const ProofCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> stream = Packets(c.packets);
        for (size_t chunk : {size_t(1), size_t(7), size_t(kPacket), size_t(1000)}) {
            SCOPED_TRACE("pieces of " + std::to_string(chunk));
            EXPECT_EQ(Check(stream, c.shifts, chunk).verdict, c.verdict);
        }
    }
}

// "AAAA..." for longer than the window may run: the window ends at its limit
// and equals itself one packet later.
TEST(JoinWindow, RepeatingPastTheLimitProvesNothing) {
    const std::vector<uint8_t> stream = Packets("AAAAAAAAAAAAAAAAAAAAAAAA");
    const Checked checked = Check(stream, 8, 7, false, 8 * kPacket);
    EXPECT_EQ(checked.print.bytes, 8 * kPacket);
    EXPECT_EQ(checked.print.periodic, 8 * kPacket);
    EXPECT_EQ(checked.verdict, ShiftProof::Repeats);
    // Not read far enough to decide: not proven either.
    EXPECT_EQ(Check(Packets("ABCDEFGH"), 8, 7, false).verdict, ShiftProof::Open);
}

// Two windows over the same bytes match however the bytes came; over the
// stream one or more packets later they do not, where the proof holds.
TEST(JoinWindow, TheWindowOneOrMorePacketsLaterDoesNotMatch) {
    const char *streams[] = {"ABCDEFGHIJ", "AAAAAAAAAA", "000ABCDEFGHIJ",
                             "AAAAAB",     "0000000000", "00X000XQRSTU"};
    for (const char *names : streams) {
        SCOPED_TRACE(names);
        const std::vector<uint8_t> stream = Packets(names);
        const Checked whole = Check(stream, 3, stream.size());
        EXPECT_EQ(Check(stream, 3, 1).print, whole.print);
        EXPECT_EQ(Check(stream, 3, 13).print, whole.print);
        ASSERT_EQ(whole.verdict, ShiftProof::Proven);
        for (uint64_t lost = 1; lost <= 3; ++lost) {
            SCOPED_TRACE("lost " + std::to_string(lost));
            EXPECT_FALSE(Check(Later(stream, lost), 3).print == whole.print);
        }
    }
    // Music: the window is the first packet and the next one.
    const Checked music = Check(Packets("ABCDEF"), 3);
    EXPECT_EQ(music.print.bytes, 2 * kPacket);
    EXPECT_EQ(music.print.periodic, kPacket);
    // Silence up to the sound: the zeros and one packet from the first byte that differs.
    std::vector<uint8_t> late = Packets("000ABC");
    late.insert(late.begin(), 5, 0);
    const Checked silence = Check(late, 3);
    EXPECT_EQ(silence.print.periodic, 3 * kPacket + 5);
    EXPECT_EQ(silence.print.bytes, 4 * kPacket + 5);
}

// A window that wants bytes says how many it needs at least.
TEST(JoinWindow, WantsWhatItNeedsToBeComplete) {
    JoinWindow window;
    window.Start(kPacket, 1 << 20);
    EXPECT_EQ(window.Wanted(), 2 * kPacket);
    const std::vector<uint8_t> stream = Packets("ABC");
    window.Add(stream.data(), kPacket + 10);
    EXPECT_EQ(window.Wanted(), kPacket - 10);
    EXPECT_EQ(window.Add(stream.data() + kPacket + 10, 2 * kPacket - 10), kPacket - 10);
    EXPECT_TRUE(window.done);
    EXPECT_EQ(window.Wanted(), 0u);
}

} // namespace
