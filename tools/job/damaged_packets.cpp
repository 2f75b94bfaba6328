#include "tools/job/damaged_packets.h"

#include "tools/console/interrupts.h"

#include "zelk.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <vector>

namespace {

// The most bytes the probes may decode, in lengths of the stretch searched:
// one damaged packet costs a read to the end and then, per halving, the
// half read again up to the comparison (about one length more in all).
const uint64_t kProbeBudgetLengths = 48;
// The most bytes compared where the bytes read from two packets are lined
// up, and the most apart the places compared may lie.
const uint64_t kMostCompared = 32u << 20;

struct Search {
    const DecodeJob &job;
    uint32_t handle;
    uint64_t length;                   // L: the stream's decoded bytes
    uint64_t packet;                   // P
    uint64_t budget;                   // bytes the probes may still decode
    std::vector<uint8_t> buffer;       // what a probe reads, thrown away
    std::vector<DamagedStretch> found; // so far, in order

    uint64_t Start(uint64_t k) const { return k * packet; }
    // Bytes of packets [a, b).
    uint64_t Bytes(uint64_t a, uint64_t b) const {
        const uint64_t end = Start(b) < length ? Start(b) : length;
        return end > Start(a) ? end - Start(a) : 0;
    }

    // lost(k): the bytes of the packets from k on that the stream skips.
    bool Lost(uint64_t k, uint64_t &lost) {
        const uint64_t at = Start(k);
        if (length - at > budget) return false;
        budget -= length - at;
        if (ZELK_StreamSetPosition(handle, at, 0) != at) return false;
        uint64_t good = 0;
        for (;;) {
            if (InterruptRequested()) return false;
            const uint32_t got =
                ZELK_StreamGetData(handle, buffer.data(), static_cast<uint32_t>(buffer.size()));
            if (got == UINT32_MAX) return false;
            good += got;
            if (ZELK_StreamHasEnded(handle)) break;
            if (got == 0) return false; // waiting for data that a local input never brings
        }
        if (good > length - at) return false;
        lost = length - at - good;
        return true;
    }

    // Reads the stream from stream byte position at: skips skip bytes, then
    // appends up to n more to out; ended tells whether it ended first.
    bool ReadFrom(uint64_t at, uint64_t skip, uint64_t n, std::vector<uint8_t> &out, bool &ended) {
        if (skip + n > budget) return false;
        budget -= skip + n;
        if (ZELK_StreamSetPosition(handle, at, 0) != at) return false;
        ended = false;
        uint64_t seen = 0;
        while (seen < skip + n && !ended) {
            if (InterruptRequested()) return false;
            // Only whole frames (a stream gives nothing for less than a sample);
            // skip and n are whole packets.
            const uint64_t want = std::min<uint64_t>(buffer.size(), skip + n - seen);
            const uint32_t got =
                ZELK_StreamGetData(handle, buffer.data(), static_cast<uint32_t>(want));
            if (got == UINT32_MAX) return false;
            ended = ZELK_StreamHasEnded(handle) != 0;
            if (got == 0 && !ended) return false;
            // The part of this read past the skipped bytes.
            const uint64_t from = seen < skip ? std::min<uint64_t>(skip - seen, got) : 0;
            out.insert(out.end(), buffer.data() + from, buffer.data() + got);
            seen += got;
        }
        return true;
    }

    // lost(k), knowing lost(b) = lb for a b > k whose packets before it are
    // all full, and that the stream skips j packets of [k, b), jmin <= j <=
    // jmax. The stream read from k gives the packets of [k, b) that decode,
    // then exactly what it gives read from b: so what it gives from b stands
    // in it after (b - k - j) packets for the one true j, and the others are
    // told apart by the bytes. For music a packet or two of them shows which;
    // audio that repeats with the packet's period is compared on further, and
    // where that runs long, read to the end.
    bool LostAligned(uint64_t k, uint64_t b, uint64_t lb, uint64_t jmin, uint64_t jmax,
                     uint64_t &lost) {
        const uint64_t oMin = (b - k - jmax) * packet, oMax = (b - k - jmin) * packet;
        for (uint64_t compared = 2 * packet; compared <= kMostCompared; compared *= 4) {
            if (oMax - oMin > kMostCompared) break;
            std::vector<uint8_t> later, here; // read from b, and from k from oMin on
            bool laterEnded = false, hereEnded = false;
            if (!ReadFrom(Start(b), 0, compared, later, laterEnded)) return false;
            // Where the stream from b ended, the one from k must end as far on.
            const uint64_t wanted = oMax - oMin + later.size() + (laterEnded ? packet : 0);
            if (!ReadFrom(Start(k), oMin, wanted, here, hereEnded)) return false;
            uint64_t survivors = 0, which = 0;
            for (uint64_t j = jmin; j <= jmax; ++j) {
                const uint64_t at = (b - k - j) * packet - oMin;
                if (at + later.size() > here.size()) continue;
                if (later.size() && memcmp(here.data() + at, later.data(), later.size()) != 0)
                    continue;
                if (laterEnded && !(hereEnded && here.size() == at + later.size())) continue;
                ++survivors;
                which = j;
            }
            if (survivors == 0) return false; // no whole number of packets explains it
            if (survivors == 1) {
                lost = lb + which * packet;
                return true;
            }
        }
        return Lost(k, lost);
    }

    // Packets [a, b), of which the stream skips la - lb bytes.
    bool Halve(uint64_t a, uint64_t b, uint64_t la, uint64_t lb) {
        if (la < lb) return false;
        const uint64_t lost = la - lb;
        if (lost == 0) return true;
        const uint64_t bytes = Bytes(a, b);
        if (lost == bytes) {
            if (!found.empty() && found.back().first + found.back().count == a)
                found.back().count += b - a;
            else
                found.push_back({a, b - a});
            return true;
        }
        if (lost > bytes || b - a == 1) return false; // not whole packets
        const uint64_t mid = a + (b - a) / 2;
        uint64_t lm;
        if (Start(b) < length) {
            // Full packets before b: the skipped ones of [mid, b) are found
            // by comparing the bytes read from mid and from b.
            if (lost % packet != 0) return false;
            const uint64_t c = lost / packet;
            const uint64_t jmin = c > mid - a ? c - (mid - a) : 0;
            const uint64_t jmax = std::min(c, b - mid);
            if (!LostAligned(mid, b, lb, jmin, jmax, lm)) return false;
        } else if (!Lost(mid, lm)) {
            return false;
        }
        return Halve(a, mid, la, lm) && Halve(mid, b, lm, lb);
    }
};

std::string SecondsAt(uint64_t frame, uint32_t rate) {
    char text[64];
    snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / rate);
    return text;
}

} // namespace

uint64_t FullPacketBytes(const DecodeJob &job, uint32_t handle) {
    const uint64_t length = job.facts.decodedBytes;
    const uint64_t frame = job.facts.bytesPerFrame;
    if (length < frame) return 0;
    // The last packet starts where a seek to its last frame lands, the one
    // before it where a seek a frame earlier lands.
    const uint64_t last = ZELK_StreamSetPosition(handle, length - frame, 0);
    if (last == UINT64_MAX || last >= length) return 0;
    if (last == 0) return length; // one packet holds the whole stream
    const uint64_t before = ZELK_StreamSetPosition(handle, last - frame, 0);
    if (before == UINT64_MAX || before >= last) return 0;
    const uint64_t packet = last - before;
    return last % packet == 0 && length - last <= packet ? packet : 0;
}

bool FindDamagedPackets(const DecodeJob &job, uint32_t handle, uint64_t from, uint64_t good,
                        DamageMap &map) {
    const uint64_t length = job.facts.decodedBytes;
    map = DamageMap();
    const uint64_t packet = FullPacketBytes(job, handle);
    if (packet == 0 || from >= length || from % packet != 0) return false;
    if (good != UINT64_MAX && good > length - from) return false;
    const uint64_t count = (length + packet - 1) / packet;

    Search search{job, handle, length, packet, kProbeBudgetLengths * (length - from), {}, {}};
    search.buffer.resize((256u << 10) / job.facts.bytesPerFrame * job.facts.bytesPerFrame);
    // The packets that lie past the end of a file cut short cannot be reached:
    // they are not damaged but missing, and the stream ends before them.
    if (ZELK_StreamCanSetPosition(handle, from, 0) == 0) return false;
    uint64_t lo = from / packet, hi = count; // lo can be reached; the first that cannot is hi
    if (ZELK_StreamCanSetPosition(handle, search.Start(count - 1), 0) == 0) {
        hi = count - 1;
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (ZELK_StreamCanSetPosition(handle, search.Start(mid), 0) != 0)
                lo = mid;
            else
                hi = mid;
        }
    }
    const uint64_t reachable = hi; // packets [from / packet, reachable) can be reached
    uint64_t lostFrom = 0;
    if (good != UINT64_MAX)
        lostFrom = length - from - good;
    else if (!search.Lost(from / packet, lostFrom))
        return false;
    if (!search.Halve(from / packet, reachable, lostFrom, search.Bytes(reachable, count)))
        return false;
    map.packetBytes = packet;
    map.cutAt = length;
    map.stretches = search.found;
    if (reachable < count) {
        // Packets that do not decode just before the cut are the file's end
        // cut through, not damage.
        map.cutAt = search.Start(reachable);
        if (!map.stretches.empty() &&
            map.stretches.back().first + map.stretches.back().count == reachable) {
            map.cutAt = search.Start(map.stretches.back().first);
            map.stretches.pop_back();
        }
    }
    // Every stretch starts where a seek lands: the positions written are the stream's own.
    for (const DamagedStretch &stretch : map.stretches)
        if (ZELK_StreamSetPosition(handle, search.Start(stretch.first), 0) !=
            search.Start(stretch.first))
            return false;
    return true;
}

uint64_t StretchBytes(const DecodeJob &job, const DamageMap &map, const DamagedStretch &stretch) {
    const uint64_t start = stretch.first * map.packetBytes;
    const uint64_t end = (stretch.first + stretch.count) * map.packetBytes;
    const uint64_t length = job.facts.decodedBytes;
    return (end < length ? end : length) - start;
}

std::string StretchPlace(const DecodeJob &job, const DamageMap &map,
                         const DamagedStretch &stretch) {
    const uint64_t frame = stretch.first * map.packetBytes / job.facts.bytesPerFrame;
    std::string place = stretch.count == 1 ? "packet " + std::to_string(stretch.first)
                                           : "packets " + std::to_string(stretch.first) + " to " +
                                                 std::to_string(stretch.first + stretch.count - 1);
    return place + " at " + SecondsAt(frame, job.facts.sampleRate);
}

std::string WithThousands(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}
