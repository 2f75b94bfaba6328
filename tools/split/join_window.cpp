#include "tools/split/join_window.h"

#include <string.h>

#include <algorithm>

namespace {

// Bytes from the start where a and b agree, at most n.
size_t Agreeing(const uint8_t *a, const uint8_t *b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// FNV-1a, eight bytes a step (then the rest byte by byte).
uint64_t Hash(uint64_t h, const std::vector<uint8_t> &data) {
    const uint64_t prime = 0x100000001b3ull;
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        uint64_t word;
        memcpy(&word, data.data() + i, 8);
        h = (h ^ word) * prime;
    }
    for (; i < data.size(); ++i)
        h = (h ^ data[i]) * prime;
    return h;
}

} // namespace

void JoinWindow::Start(uint64_t packet, uint64_t most) {
    packetBytes = packet;
    limit = std::max(most, packet);
    bytes = periodic = 0;
    broken = done = false;
    first.clear();
    tail.clear();
}

size_t JoinWindow::Add(const uint8_t *data, size_t length) {
    const uint64_t p = packetBytes;
    size_t taken = 0;
    while (taken < length && !done) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(length - taken, limit - bytes));
        const uint8_t *from = data + taken;
        size_t n;
        if (bytes < p) {
            // The first packet: what the rest is compared with.
            n = static_cast<size_t>(std::min<uint64_t>(room, p - bytes));
            first.insert(first.end(), from, from + n);
            periodic = bytes + n;
        } else if (!broken) {
            // Still the first packet over again? Compared up to the next packet's start.
            const uint64_t phase = bytes % p;
            n = static_cast<size_t>(std::min<uint64_t>(room, p - phase));
            const size_t same = Agreeing(from, first.data() + phase, n);
            if (same < n) {
                n = same;
                broken = true;
            }
            periodic = bytes + n;
        } else {
            // A packet from the first byte that differs.
            n = static_cast<size_t>(std::min<uint64_t>(room, p - tail.size()));
            tail.insert(tail.end(), from, from + n);
            if (tail.size() == p) done = true;
        }
        bytes += n;
        taken += n;
        if (bytes == limit) done = true;
    }
    return taken;
}

void JoinWindow::End() {
    done = true;
}

uint64_t JoinWindow::Wanted() const {
    if (done) return 0;
    const uint64_t p = packetBytes;
    const uint64_t least = bytes < p ? 2 * p - bytes : broken ? p - tail.size() : p;
    return std::min(least, limit - bytes);
}

JoinPrint JoinWindow::Print() const {
    JoinPrint print;
    print.bytes = bytes;
    print.periodic = periodic;
    print.hash = Hash(Hash(0xcbf29ce484222325ull, first), tail);
    return print;
}

void ShiftProof::Start(uint64_t mostShifts) {
    shifts = mostShifts;
    at = 0;
    next = 1;
    tailShift = 0;
    verdict = shifts == 0 ? Proven : Open;
}

// The window W is the first packet F repeated over its first Y bytes, then
// the tail T (empty when it ended repeating). The stream S shifted by d
// packets matches it when S[dP + x] = W[x] for x < Y + |T|. For dP + x < Y
// that holds by itself (S repeats F there), so the shift has two parts to
// check: its first part, S[z] = F[z mod P] for z in [max(dP, Y), dP + Y), and
// then its tail, S[dP + Y ...] = T. A byte z >= Y with S[z] != F[z mod P] (a
// break) ends the first part of every shift d with dP <= z: they all differ.
// The byte at Y is such a break when the window is broken, so every d with
// dP <= Y differs at once; for music the first byte of each later packet
// already differs. The first parts of successive shifts lie P apart and a tail
// is at most P long, so at most one tail is compared at a time.
void ShiftProof::Add(const JoinWindow &window, const uint8_t *data, size_t length) {
    const uint64_t end = at + length;
    if (verdict != Open || !(window.broken || window.done)) {
        at = end;
        return;
    }
    const uint64_t p = window.packetBytes;
    const uint64_t y = window.periodic;
    const uint64_t t = window.tail.size();
    uint64_t pos = std::max(at, y);
    while (pos < end) {
        if (next > shifts && tailShift == 0) {
            verdict = Proven;
            break;
        }
        uint64_t stop = end;
        bool scanning = false; // pos lies in the first part of shift next
        if (next <= shifts) {
            const uint64_t partStart = std::max(next * p, y);
            if (pos < partStart) {
                stop = std::min(stop, partStart);
            } else {
                scanning = true;
                stop = std::min(stop, next * p + y);
                stop = std::min(stop, (pos / p + 1) * p); // F[z mod P] is contiguous
            }
        }
        if (tailShift) stop = std::min(stop, tailShift * p + y + t);
        const uint8_t *bytes = data + (pos - at);
        uint64_t n = stop - pos;
        if (scanning) {
            const size_t same =
                Agreeing(bytes, window.first.data() + pos % p, static_cast<size_t>(n));
            if (same < n) {
                n = same + 1;
                next = (pos + same) / p + 1;
                scanning = false;
            }
        }
        if (tailShift) {
            const uint64_t in = pos - (tailShift * p + y);
            if (Agreeing(bytes, window.tail.data() + in, static_cast<size_t>(n)) < n)
                tailShift = 0; // its tail differs
        }
        pos += n;
        if (tailShift && pos == tailShift * p + y + t) {
            verdict = Repeats; // the window, d packets later, again
            break;
        }
        if (scanning && pos == next * p + y) {
            // A first part without a break: the tail decides.
            if (t == 0) {
                verdict = Repeats;
                break;
            }
            tailShift = next++;
        }
    }
    at = end;
}

void ShiftProof::End() {
    // A shift still open would run past the stream's end: fewer bytes than
    // the window, so it differs.
    if (verdict == Open) verdict = Proven;
}
