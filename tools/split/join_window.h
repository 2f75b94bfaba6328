// Where one range of a split decode meets the next: the bytes compared across
// the join, and the proof that they would have shown a shift of the stream.
//
// A range's stream that dropped packets (packets that do not decode are
// skipped without a word) has run whole packets ahead by the end of its range:
// the bytes it gives on past the end are those the next range's stream gives a
// few packets later. Comparing them with the next range's first bytes shows
// that shift only where those bytes differ from the same stream's bytes one,
// two, ... packets later; audio that repeats with the packet's period (silence,
// any constant, a tone whose period divides the packet) looks the same
// shifted. So the comparison has two parts:
//
// - JoinWindow takes a stream's bytes from a range's start: its first packet,
//   then on as long as every byte equals the one a packet earlier (the stream
//   repeats its first packet), then one packet more from the first byte that
//   does not. Where it ends depends only on the bytes, so a window over the
//   same bytes ends at the same place, and two windows match only if they
//   hold the same bytes. It ends early at the stream's end, and at limit bytes.
// - ShiftProof reads the same stream on and decides whether the window differs
//   from the stream's bytes d packets later, for every d up to the packets the
//   previous range could have lost. Only then does a match of the two windows
//   prove that the previous range's stream stood where this one starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A window's contents in short: two windows over the same bytes are equal.
struct JoinPrint {
    uint64_t bytes = 0;    // of the window
    uint64_t periodic = 0; // of them, those that repeat the first packet
    uint64_t hash = 0;     // of the first packet and the bytes after the periodic ones

    bool operator==(const JoinPrint &other) const {
        return bytes == other.bytes && periodic == other.periodic && hash == other.hash;
    }
};

struct JoinWindow {
    uint64_t packetBytes = 0;   // P: decoded bytes of a full packet (> 0)
    uint64_t limit = 0;         // the most bytes the window takes (>= packetBytes)
    uint64_t bytes = 0;         // taken so far
    uint64_t periodic = 0;      // Y: bytes from the start that equal the byte P earlier
                                // (the first packet counts); final once broken or done
    bool broken = false;        // the byte at periodic differs from the one P earlier
    bool done = false;          // the window is complete
    std::vector<uint8_t> first; // the first min(P, bytes) bytes
    std::vector<uint8_t> tail;  // from periodic on: at most P bytes

    void Start(uint64_t packet, uint64_t most);
    // Takes what the window still wants of data; returns the bytes taken.
    size_t Add(const uint8_t *data, size_t length);
    // The stream ended: the window is what it has.
    void End();
    // Bytes the window wants at least before it can be complete (0: done).
    uint64_t Wanted() const;
    JoinPrint Print() const;
};

struct ShiftProof {
    enum Verdict { Open, Proven, Repeats };
    uint64_t shifts = 0;    // D: the window must differ from the stream 1..D packets later
    uint64_t at = 0;        // stream bytes seen so far (offset of the next byte)
    uint64_t next = 1;      // the smallest shift not yet decided while in its first part
    uint64_t tailShift = 0; // a shift whose first part matched; its tail is being compared
    Verdict verdict = Open;

    // A proof against shifts of 1 to mostShifts packets (none: proven).
    void Start(uint64_t mostShifts);
    // The stream's next bytes, in order from its start (all of them, the
    // window's included), each given to window first. Only bytes past the
    // window's periodic ones count, and only once the window is broken or done.
    void Add(const JoinWindow &window, const uint8_t *data, size_t length);
    // The stream ended: the shifted windows still open run past its end.
    void End();
    bool Decided() const { return verdict != Open; }
};
