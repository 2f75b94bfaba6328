/*
 * Takes ALAC packets out of an .m4a file and writes them into new files whose layout follows
 * MuxOptions. ExtractAlacPackets reads the sample table into an AlacPackets; MuxAlac turns that
 * into either a file with one movie box and one media data box, or, when fragmentPackets is set, a
 * fragmented one through MuxFragmented. Both paths share Movie and MediaDurations, and both build
 * boxes twice where file offsets are stored inside them: the first pass gives the sizes, the
 * second the real offsets. Bad input is reported as a gtest failure in the running test.
 */
#include "support/alac_muxer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// Reads a big-endian number. The caller keeps at + 4 within b. The casts come before the shifts so
// that a first byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A box of the ALAC track's sample table, or an empty span when absent.
BoxSpan TableBox(const std::vector<uint8_t> &m4a, const char *type) {
    // Walks the direct children of "stbl" by their size fields.
    const BoxSpan stbl = FindBox(m4a, "moov/trak/mdia/minf/stbl");
    for (size_t at = stbl.payload(); at + 8 <= stbl.offset + stbl.size;) {
        const uint32_t size = U32At(m4a, at);
        // A box is at least its own 8-byte header. Without this stop a size of 0 would leave the
        // position unchanged and the loop would not end.
        if (size < 8) break;
        if (memcmp(&m4a[at + 4], type, 4) == 0) {
            BoxSpan span;
            span.offset = at;
            span.size = size;
            return span;
        }
        at += size;
    }
    return BoxSpan();
}

// The unity transformation of the movie and track headers.
Bytes &Matrix(Bytes &b) {
    // The first two diagonal values are 1.0 in 16.16 fixed point; the last is 1.0 in 2.30, hence
    // the different constant.
    return b.U32(0x10000).U32(0).U32(0).U32(0).U32(0x10000).U32(0).U32(0).U32(0).U32(0x40000000);
}

// Movie header: a time scale of 1000, no duration (players take the track's).
Box Mvhd() {
    Bytes b;
    // 0x10000 is a playback rate of 1.0 and 0x100 a volume of 1.0, both fixed point.
    b.U32(0).U32(0).U32(0).U32(1000).U32(0).U32(0x10000).U16(0x100).Zeros(10);
    Matrix(b).Zeros(24).U32(2);
    return Leaf("mvhd", b);
}

// Track header with flags 3 (enabled, used in the movie) and track ID 1. MovieExtends and
// MovieFragment name our track by the same 1, so the three must change together. Width and height
// are zero, as for any sound track.
Box Tkhd() {
    Bytes b;
    b.U32(3).U32(0).U32(0).U32(1).U32(0).U32(0).Zeros(8).U16(0).U16(0).U16(0x100).U16(0);
    Matrix(b).U32(0).U32(0);
    return Leaf("tkhd", b);
}

} // namespace

// Flattens the sample table into one size, one duration and one byte vector per packet. Every
// failing path returns an AlacPackets without packets, so callers can test packets.empty(). Only
// 32-bit chunk offsets ("stco") are read; a file with "co64" alone is reported as a failure.
AlacPackets ExtractAlacPackets(const std::vector<uint8_t> &m4a) {
    AlacPackets t;
    const BoxSpan stsd = TableBox(m4a, "stsd"), stts = TableBox(m4a, "stts"),
                  stsz = TableBox(m4a, "stsz"), stsc = TableBox(m4a, "stsc"),
                  stco = TableBox(m4a, "stco");
    if (stsd.size == 0 || stts.size == 0 || stsz.size == 0 || stsc.size == 0 || stco.size == 0) {
        ADD_FAILURE() << "not the sample table ffmpeg writes";
        return t;
    }
    // Skips the box header (8), version and flags (4) and entry count (4) to reach the first
    // sample entry.
    const size_t entry = stsd.offset + 16;
    const uint32_t entrySize = U32At(m4a, entry);
    // 36 is the entry's 8-byte header plus 28 bytes of version 0 sound fields, and 24 is the
    // configuration record; a shorter entry cannot hold both.
    if (memcmp(&m4a[entry + 4], "alac", 4) != 0 || entrySize < 36 + 24) {
        ADD_FAILURE() << "no ALAC sample entry";
        return t;
    }
    const size_t record = entry + entrySize - 24; // the configuration ends the entry
    t.record.assign(m4a.begin() + long(record), m4a.begin() + long(record) + 24);
    // Positions in the ALAC configuration record: bit depth at byte 5, channel count at byte 9,
    // sample rate in the last four bytes. They are used in place of the entry's own fields, which
    // cannot express every rate.
    t.bits = t.record[5];
    t.channels = t.record[9];
    t.sampleRate = U32At(t.record, 20);

    std::vector<uint32_t> sizes;
    const uint32_t constant = U32At(m4a, stsz.offset + 12), count = U32At(m4a, stsz.offset + 16);
    // A non-zero constant size means that the box carries no table, so the entries at +20 are read
    // only when it is zero.
    for (uint32_t i = 0; i < count; ++i)
        sizes.push_back(constant != 0 ? constant : U32At(m4a, stsz.offset + 20 + 4 * size_t(i)));
    // Expands runs of (count, duration) into one duration per packet: runs (2, 4096) and (1, 100)
    // become 4096, 4096, 100.
    for (uint32_t e = 0, n = U32At(m4a, stts.offset + 12); e < n; ++e)
        for (uint32_t k = 0; k < U32At(m4a, stts.offset + 16 + 8 * size_t(e)); ++k)
            t.durations.push_back(U32At(m4a, stts.offset + 20 + 8 * size_t(e)));
    const uint32_t chunks = U32At(m4a, stco.offset + 12), runs = U32At(m4a, stsc.offset + 12);
    uint32_t packet = 0;
    for (uint32_t chunk = 1; chunk <= chunks; ++chunk) {
        uint32_t perChunk = 0;
        // Chunk runs are sorted by first chunk, so the last one that starts at or before this
        // chunk applies. With runs starting at chunk 1 (4 packets) and chunk 3 (2 packets), chunks
        // 1 and 2 hold 4 packets and chunk 3 onwards holds 2.
        for (uint32_t e = 0; e < runs; ++e)
            if (U32At(m4a, stsc.offset + 16 + 12 * size_t(e)) <= chunk)
                perChunk = U32At(m4a, stsc.offset + 20 + 12 * size_t(e));
        size_t offset = U32At(m4a, stco.offset + 16 + 4 * size_t(chunk - 1));
        // The last chunk may hold fewer packets than its run says, as it does in files Movie
        // writes, so the size table's count ends the loop. Packets within a chunk lie back to
        // back.
        for (uint32_t k = 0; k < perChunk && packet < sizes.size(); ++k, ++packet) {
            t.packets.emplace_back(m4a.begin() + long(offset),
                                   m4a.begin() + long(offset + sizes[packet]));
            offset += sizes[packet];
        }
    }
    // Too few chunks for the listed sizes, or a duration count that differs, would pair packets
    // with the wrong data. The partly filled result is dropped.
    if (t.packets.size() != sizes.size() || t.durations.size() != sizes.size()) {
        ADD_FAILURE() << "tables that do not agree";
        return AlacPackets();
    }
    return t;
}

// Joins the file in memory, with the gap as real zero bytes. For gaps of gigabytes use
// WriteSparse, which does not allocate them.
std::vector<uint8_t> MuxedFile::Whole() const {
    std::vector<uint8_t> out = head;
    out.resize(out.size() + size_t(gap), 0);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

bool MuxedFile::WriteSparse(const std::string &path) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size());
    // Seeking past the end and then writing leaves a hole that reads back as zeros, so the content
    // equals that of Whole() while the gap need not take up disk space.
    ok = ok && lseek(fd, off_t(head.size() + gap), SEEK_SET) == off_t(head.size() + gap);
    ok = ok && write(fd, tail.data(), tail.size()) == ssize_t(tail.size());
    // The close comes first in the expression so that the descriptor is released even when a write
    // has failed. A short write counts as failure too.
    return close(fd) == 0 && ok;
}

namespace {

// Builds "stsd" with one "alac" entry in sound description version 0, 1 or 2. Without the wave
// option the configuration record is the entry's last 24 bytes, which is where ExtractAlacPackets
// looks for it; with it a terminator comes last, so such a file cannot be read back that way.
Box SampleEntry(const AlacPackets &t, const MuxOptions &o) {
    Bytes e;
    e.Zeros(6).U16(1); // reserved, data reference index
    e.U16(uint16_t(o.soundVersion)).U16(0).U32(0);
    // The field is 16.16 fixed point: 44100 becomes 0xAC440000. A rate of 65536 or more, such as
    // 96000, does not fit and is written as 0, leaving the record as the place to find it. A
    // non-zero entryRate goes in unshifted, so the caller gives it in fixed point already.
    const uint32_t rate =
        o.entryRate != 0 ? o.entryRate : (t.sampleRate < 65536 ? t.sampleRate << 16 : 0);
    if (o.soundVersion == 2) {
        e.U16(3).U16(16).U16(0xfffe).U16(0).U32(0x10000); // fixed values of version 2
        // 72 is the 8-byte entry header, the 28 bytes up to here and the 36 bytes of version 2
        // fields, this one included.
        e.U32(72);                                        // size of the version 2 fields
        double exact = double(t.sampleRate);
        uint64_t bits;
        // Copies the bit pattern of the double so it can be written high word first whatever the
        // host's byte order.
        memcpy(&bits, &exact, 8);
        e.U32(uint32_t(bits >> 32)).U32(uint32_t(bits));
        e.U32(t.channels).U32(0x7f000000).U32(0).U32(t.bits == 16 ? 1 : t.bits == 24 ? 3 : 0);
        e.U32(0).U32(U32At(t.record, 0)); // bytes per packet (variable), frames per packet
    } else {
        e.U16(uint16_t(t.channels)).U16(uint16_t(t.bits)).U16(0).U16(0).U32(rate);
        if (o.soundVersion == 1) e.U32(U32At(t.record, 0)).U32(0).U32(0).U32(2);
    }
    Bytes alacAtom;
    // 36 is the header (8), version and flags (4) and the record (24).
    alacAtom.U32(36).FourCC("alac").U32(0).Append(t.record);
    if (o.wave) {
        Bytes wave;
        wave.U32(12).FourCC("frma").FourCC("alac");
        wave.Append(alacAtom);
        wave.U32(8).U32(0); // terminator
        e.Append(Serialize({Leaf("wave", wave)}));
    } else {
        e.Append(alacAtom);
    }
    Bytes stsd;
    stsd.U32(0).U32(1).U32(uint32_t(8 + e.data.size())).FourCC("alac").Append(e);
    return Leaf("stsd", stsd);
}

Box MediaHeader(const AlacPackets &t, const MuxOptions &o, uint64_t duration) {
    const uint32_t scale = o.timeScale != 0 ? o.timeScale : t.sampleRate;
    Bytes b;
    // Version 1 has 64-bit times and duration, version 0 has 32-bit ones. The time scale is 32
    // bits in both.
    if (o.mdhdVersion1)
        b.U32(0x01000000)
            .Zeros(16)
            .U32(scale)
            .U32(uint32_t(duration >> 32))
            .U32(uint32_t(duration));
    else
        b.U32(0).Zeros(8).U32(scale).U32(uint32_t(duration));
    b.U16(0x55c4).U16(0); // language "und"
    return Leaf("mdhd", b);
}

Box Cover(size_t bytes) {
    Bytes data;
    data.U32(13).U32(0); // type: JPEG, locale
    // A fixed seed makes the filler the same on each run. The bytes come from the generator's
    // upper bits, as the low bits of such a generator repeat after short cycles.
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        data.U8(uint8_t(x >> 23));
    }
    Bytes hdlr;
    hdlr.U32(0).U32(0).FourCC("mdir").FourCC("appl").Zeros(9);
    Box meta =
        Node("meta", {Leaf("hdlr", hdlr), Node("ilst", {Node("covr", {Leaf("data", data)})})});
    meta.body = Bytes().U32(0); // version and flags
    return Node("udta", {meta});
}

// Chunk layout inside "mdat": where each chunk starts, from the payload start.
std::vector<uint64_t> ChunkStarts(const AlacPackets &t, const MuxOptions &o,
                                  std::vector<uint8_t> *payload) {
    // Fills payload and notes where each chunk begins. The filler goes between chunks only, not
    // before the first or after the last: five 10-byte packets, two per chunk, with a gap of 4
    // start chunks at 0, 24 and 48.
    std::vector<uint64_t> starts;
    // Zero packets per chunk means a single chunk. With no packets at all this stays 0, but then
    // the loop with the modulo does not run.
    const size_t per = o.packetsPerChunk != 0 ? o.packetsPerChunk : t.packets.size();
    for (size_t i = 0; i < t.packets.size(); ++i) {
        if (i % per == 0) {
            if (i != 0) payload->resize(payload->size() + o.chunkGap, 0xee);
            starts.push_back(payload->size());
        }
        payload->insert(payload->end(), t.packets[i].begin(), t.packets[i].end());
    }
    return starts;
}

// Each packet's duration in the media time scale.
std::vector<uint32_t> MediaDurations(const AlacPackets &t, const MuxOptions &o) {
    const uint32_t scale = o.timeScale != 0 ? o.timeScale : t.sampleRate;
    std::vector<uint32_t> out;
    uint64_t frames = 0, previous = 0;
    for (uint32_t d : t.durations) {
        // Rounds the running time, not each duration, so errors do not add up. At 44100 Hz and a
        // scale of 1000, packets of 4096 frames give 93, 93, 93, 93, 92, a sum of 464; rounding
        // each by itself would give 93 five times, 465.
        if (o.timestampRounding) {
            frames += d;
            const uint64_t now = (frames * scale + t.sampleRate / 2) / t.sampleRate;
            out.push_back(uint32_t(now - previous));
            previous = now;
            continue;
        }
        const uint64_t units = uint64_t(d) * scale;
        // A duration that does not convert exactly fails the test unless the options ask for
        // rounding, so a test cannot get inexact timing unnoticed.
        if (units % t.sampleRate != 0 && !o.roundDurations)
            ADD_FAILURE() << d << " frames are not whole units of 1/" << scale << " s";
        out.push_back(uint32_t((units + t.sampleRate / 2) / t.sampleRate));
    }
    return out;
}

// "mvex": "trex" for our track 1 (the first packet's duration and size) and
// for the other track 2, and "mehd" when asked for.
Box MovieExtends(const MuxOptions &o, uint32_t duration, uint32_t size) {
    std::vector<Box> children;
    if (o.mehdDuration != 0)
        children.push_back(Leaf("mehd", Bytes().U32(0).U32(uint32_t(o.mehdDuration))));
    children.push_back(Leaf("trex", Bytes().U32(0).U32(1).U32(1).U32(duration).U32(size).U32(0)));
    // The other track's defaults are 100 bytes a packet. MovieFragment writes a run of 3 such
    // packets and 300 bytes of data, so these numbers belong together.
    if (o.otherTrackFirst)
        children.push_back(Leaf("trex", Bytes().U32(0).U32(2).U32(1).U32(1024).U32(100).U32(0)));
    return Node("mvex", children);
}

// Builds "moov" around the given chunk offsets, which are stored as they come. Its size depends on
// how many chunks there are, not on their values, and the two-pass layouts in MuxAlac and
// MuxFragmented rely on that.
Box Movie(const AlacPackets &t, const MuxOptions &o, const std::vector<uint64_t> &chunks) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint64_t total = 0;
    for (uint32_t d : MediaDurations(t, o)) {
        total += d;
        // Merges neighbouring equal durations into (count, duration) runs for "stts".
        if (!runs.empty() && runs.back().second == d)
            runs.back().first++;
        else
            runs.push_back({1, d});
    }
    std::vector<uint32_t> sizes;
    for (const auto &p : t.packets)
        sizes.push_back(uint32_t(p.size()));
    const uint32_t per = o.packetsPerChunk != 0 ? o.packetsPerChunk : uint32_t(t.packets.size());
    std::vector<Box> table = {SampleEntry(t, o), Stts(runs), Stsc({{1, per}}), StszTable(sizes)};
    if (o.co64) {
        table.push_back(Co64(chunks));
    } else {
        std::vector<uint32_t> narrow(chunks.begin(), chunks.end());
        table.push_back(Stco(narrow));
    }
    Bytes hdlr;
    hdlr.U32(0).U32(0).FourCC("soun").Zeros(12).U8(0);
    std::vector<Box> media;
    if (!o.noMdhd) media.push_back(MediaHeader(t, o, total));
    media.insert(media.end(), o.mediaExtras.begin(), o.mediaExtras.end());
    media.push_back(Leaf("hdlr", hdlr));
    media.push_back(Node(
        "minf", {Leaf("smhd", Bytes().Zeros(8)),
                 Node("dinf", {Leaf("dref", Bytes().U32(0).U32(1).U32(12).FourCC("url ").U32(1))}),
                 Node("stbl", table)}));
    std::vector<Box> movie = {Mvhd(), Node("trak", {Tkhd(), Node("mdia", media)})};
    if (o.coverBytes != 0) movie.push_back(Cover(o.coverBytes));
    return Node("moov", movie);
}

// Only the header of the "free" box. The size includes the header, and the body is the MuxedFile's
// gap. A 32-bit size of 1 announces a 64-bit size after the type.
std::vector<uint8_t> FreeHeader(uint64_t size, bool large) {
    Bytes b;
    if (large)
        b.U32(1).FourCC("free").U32(uint32_t(size >> 32)).U32(uint32_t(size));
    else
        b.U32(uint32_t(size)).FourCC("free");
    return b;
}

} // namespace

namespace {

// The packets [first, end) of a track.
AlacPackets Slice(const AlacPackets &t, size_t first, size_t end) {
    // The full copy brings along the record, bit depth, channels and rate; only the per-packet
    // lists are then cut down.
    AlacPackets part = t;
    part.packets.assign(t.packets.begin() + long(first), t.packets.begin() + long(end));
    part.durations.assign(t.durations.begin() + long(first), t.durations.begin() + long(end));
    return part;
}

// One "moof" for packets [first, end) whose media data payload starts at
// mdatPayload; the other track's 300 bytes come first in it when there is one.
Box MovieFragment(const AlacPackets &t, const MuxOptions &o, const std::vector<uint32_t> &units,
                  size_t first, size_t end, uint32_t sequence, uint64_t moofStart,
                  uint64_t mdatPayload) {
    // The default duration is the first packet's of the whole track, the same value MovieExtends
    // puts in "trex", so a run may leave durations out even without defaults in "tfhd". units
    // covers the whole track and is indexed with absolute packet numbers.
    const uint32_t defaultDuration = units[0];
    const uint32_t defaultSize = uint32_t(t.packets[first].size());
    uint32_t baseFlags = 0;
    if (o.fragmentBase == FragmentBase::Moof) baseFlags = 0x020000;
    if (o.fragmentBase == FragmentBase::Explicit) baseFlags = 0x000001;
    auto header = [&](uint32_t flags, uint32_t track) {
        Bytes b;
        b.U32(baseFlags | flags).U32(track);
        // With an explicit base, run offsets count from the media data payload; otherwise ours
        // count from the start of the "moof".
        if (baseFlags & 1) b.U32(uint32_t(mdatPayload >> 32)).U32(uint32_t(mdatPayload));
        return b;
    };
    std::vector<Box> trafs;
    const uint64_t ourData = mdatPayload + (o.otherTrackFirst ? 300 : 0);
    if (o.otherTrackFirst) {
        // Sizes and durations from track 2's "trex"; data at the payload's start.
        Bytes run;
        if (o.fragmentBase == FragmentBase::Explicit)
            run.U32(0).U32(3);
        else
            run.U32(0x000001).U32(3).U32(uint32_t(mdatPayload - moofStart));
        trafs.push_back(Node("traf", {Leaf("tfhd", header(0, 2)), Leaf("trun", run)}));
    }
    Bytes tfhd = header(o.tfhdDefaults ? 0x38 : 0, 1);
    if (o.tfhdDefaults) tfhd.U32(defaultDuration).U32(defaultSize).U32(0x02000000);
    // Decode time is the sum of all earlier packets' durations, including those held by the movie
    // box.
    uint64_t decodeTime = 0;
    for (size_t i = 0; i < first; ++i)
        decodeTime += units[i];
    std::vector<Box> children = {
        Leaf("tfhd", tfhd),
        Leaf("tfdt",
             Bytes().U32(0x01000000).U32(uint32_t(decodeTime >> 32)).U32(uint32_t(decodeTime)))};
    if (o.emptyRunFirst) children.push_back(Leaf("trun", Bytes().U32(0).U32(0)));
    const size_t runs = o.runsPerFragment != 0 ? o.runsPerFragment : 1;
    const size_t count = end - first;
    bool firstRun = true;
    for (size_t r = 0; r < runs; ++r) {
        // Splits the packets as evenly as whole numbers allow: 5 packets in 2 runs give 2 and 3.
        // With more runs than packets some come out empty and are skipped, and the data offset
        // waits for the first run that has packets.
        const size_t a = first + count * r / runs, b = first + count * (r + 1) / runs;
        if (a == b) continue;
        // The default size in "trex" is that of the track's first packet, not of this fragment's,
        // so without "tfhd" defaults the sizes are always written out.
        bool durations = o.perPacketDurations, sizes = !o.tfhdDefaults;
        for (size_t i = a; i < b; ++i) {
            durations |= units[i] != defaultDuration;
            sizes |= t.packets[i].size() != defaultSize;
        }
        // Only the first run says where its data is; the rest follow on.
        bool offset = firstRun;
        firstRun = false;
        // With no base given, a later track's data starts where the previous track's ended. That
        // is just past the other track's 300 bytes, so no offset is needed.
        if (o.fragmentBase == FragmentBase::Implicit && o.otherTrackFirst) offset = false;
        uint32_t value = uint32_t(ourData - moofStart);
        if (o.fragmentBase == FragmentBase::Explicit) value = uint32_t(ourData - mdatPayload);
        Bytes run;
        // The flag bits announce the fields: 0x1 data offset, 0x100 durations, 0x200 sizes. The
        // fields must follow in that order, duration before size for each packet.
        run.U32((offset ? 0x1 : 0) | (durations ? 0x100 : 0) | (sizes ? 0x200 : 0))
            .U32(uint32_t(b - a));
        if (offset) run.U32(value);
        for (size_t i = a; i < b; ++i) {
            if (durations) run.U32(units[i]);
            if (sizes) run.U32(uint32_t(t.packets[i].size()));
        }
        children.push_back(Leaf("trun", run));
    }
    trafs.push_back(Node("traf", children));
    std::vector<Box> moof = {Leaf("mfhd", Bytes().U32(0).U32(sequence))};
    moof.insert(moof.end(), trafs.begin(), trafs.end());
    return Node("moof", moof);
}

// Lays the file out as the leading boxes, the movie box, "mdat" for any packets the movie box
// itself describes, an optional index, then one "moof" and "mdat" pair per fragment. Everything
// ends up in head; the gap and tail stay unused.
MuxedFile MuxFragmented(const AlacPackets &t, const MuxOptions &o) {
    const std::vector<uint32_t> units = MediaDurations(t, o);
    const size_t moviePackets = std::min<size_t>(o.moviePackets, t.packets.size());
    const AlacPackets head = Slice(t, 0, moviePackets);
    std::vector<uint8_t> headData;
    for (const auto &p : head.packets)
        headData.insert(headData.end(), p.begin(), p.end());
    std::vector<Box> before;
    if (!o.noFtyp) before.push_back(o.wideFirst ? Leaf("wide") : Ftyp());
    auto movie = [&](uint64_t chunk) {
        MuxOptions plain = o;
        plain.packetsPerChunk = 0;
        plain.co64 = false;
        Box moov =
            Movie(head, plain,
                  moviePackets != 0 ? std::vector<uint64_t>{chunk} : std::vector<uint64_t>{});
        moov.children.push_back(
            MovieExtends(o, units.empty() ? 0 : units[0],
                         t.packets.empty() ? 0 : uint32_t(t.packets[0].size())));
        return moov;
    };
    const uint64_t movieStart = Serialize(before).size();
    // Built once with a dummy offset to learn the size. The packets then start after the movie box
    // and the 8-byte "mdat" header.
    const uint64_t movieSize = Serialize({movie(0)}).size();
    std::vector<Box> boxes = before;
    boxes.push_back(movie(movieStart + movieSize + 8));
    if (moviePackets != 0) boxes.push_back(Leaf("mdat", headData));
    std::vector<uint8_t> out = Serialize(boxes);

    // The fragments: the media units each one lasts, then the boxes, each
    // "moof" built once to learn its size (the values do not change it).
    const size_t per = o.fragmentPackets;
    std::vector<uint32_t> fragmentUnits;
    for (size_t first = moviePackets; first < t.packets.size(); first += per) {
        fragmentUnits.push_back(0);
        for (size_t i = first; i < std::min(first + per, t.packets.size()); ++i)
            fragmentUnits.back() += units[i];
    }
    std::vector<std::vector<uint8_t>> fragments(fragmentUnits.size());
    // The index has 12 bytes a fragment after 32 of its own.
    uint64_t at = out.size() + (o.globalSidx ? 32 + 12 * fragments.size() : 0);
    uint32_t sequence = 1;
    size_t index = 0;
    std::vector<uint32_t> referenceSizes;
    for (size_t first = moviePackets; first < t.packets.size(); first += per, ++sequence, ++index) {
        const size_t end = std::min(first + per, t.packets.size());
        const uint64_t moofSize =
            Serialize({MovieFragment(t, o, units, first, end, sequence, 0, 0)}).size();
        std::vector<uint8_t> data;
        if (o.otherTrackFirst) data.assign(300, 0xab);
        for (size_t i = first; i < end; ++i)
            data.insert(data.end(), t.packets[i].begin(), t.packets[i].end());
        // Second build with real positions: the "moof" starts at the running offset and its
        // payload follows the "moof" and an 8-byte header.
        fragments[index] =
            Serialize({MovieFragment(t, o, units, first, end, sequence, at, at + moofSize + 8),
                       Leaf("mdat", data)});
        referenceSizes.push_back(uint32_t(fragments[index].size()));
        at += fragments[index].size();
    }
    if (o.globalSidx) {
        Bytes b;
        // These fields and the box header make up the 32 bytes that were reserved for the index
        // when the fragments were placed. A field added here must be counted there as well.
        b.U32(0).U32(1).U32(o.timeScale != 0 ? o.timeScale : t.sampleRate).U32(0).U32(0);
        b.U16(0).U16(uint16_t(fragments.size()));
        // Each entry holds the fragment's size in 31 bits (the top bit stays clear, meaning media
        // and not another index), its duration, and a word marking that it starts at a random
        // access point.
        for (size_t f = 0; f < fragments.size(); ++f)
            b.U32(referenceSizes[f] & 0x7fffffff).U32(fragmentUnits[f]).U32(0x90000000);
        const std::vector<uint8_t> bytes = Serialize({Leaf("sidx", b)});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (const auto &f : fragments)
        out.insert(out.end(), f.begin(), f.end());
    MuxedFile file;
    file.head = out;
    return file;
}

} // namespace

MuxedFile MuxAlac(const AlacPackets &t, const MuxOptions &o) {
    if (o.fragmentPackets != 0) return MuxFragmented(t, o);
    std::vector<uint8_t> payload;
    const std::vector<uint64_t> relative = ChunkStarts(t, o, &payload);
    Box mdat = Leaf("mdat", payload);
    // A "free" box over 4 GiB needs the 64-bit size form even when not asked for. freeBeforeMdat
    // counts the header, so it must be 0 or at least the header's 8 or 16 bytes.
    const bool largeFree = o.largeSizes || o.freeBeforeMdat > UINT32_MAX;
    const uint64_t freeHeader = o.freeBeforeMdat == 0 ? 0 : largeFree ? 16 : 8;

    // Offsets have a fixed width: the movie box's size does not depend on them.
    auto build = [&](const std::vector<uint64_t> &chunks) {
        std::vector<Box> before = {Ftyp()}, after;
        if (o.noFtyp) before.clear();
        // Replaces whatever is there, so wideFirst wins over noFtyp here, whereas in MuxFragmented
        // noFtyp wins.
        if (o.wideFirst) before = {Leaf("wide")};
        Box moov = Movie(t, o, chunks);
        Box data = mdat;
        if (o.largeSizes) {
            if (!before.empty()) before[0] = Large(before[0]);
            moov = Large(moov);
            data = Large(data);
        }
        if (o.mdatFirst) {
            after = {data, moov};
        } else {
            before.push_back(moov);
            after = {data};
        }
        if (o.lastRunsToEnd) {
            // A size of 0, meaning up to the end of the file, belongs in the 32-bit field, so the
            // 64-bit form is switched off first.
            after.back().large = false;
            after.back() = Sized(after.back(), 0);
        }
        MuxedFile f;
        f.head = Serialize(before);
        if (o.freeBeforeMdat != 0) {
            const std::vector<uint8_t> h = FreeHeader(o.freeBeforeMdat, largeFree);
            f.head.insert(f.head.end(), h.begin(), h.end());
            f.gap = o.freeBeforeMdat - freeHeader;
        }
        f.tail = Serialize(after);
        return f;
    };
    // The draft holds payload-relative offsets and serves only for its sizes. "mdat" opens the
    // tail whether the movie box comes before or after it, so its payload starts one box header
    // past the head and gap.
    const MuxedFile draft = build(relative);
    const uint64_t payloadStart = draft.head.size() + draft.gap + (o.largeSizes ? 16 : 8);
    std::vector<uint64_t> absolute;
    for (uint64_t r : relative)
        absolute.push_back(payloadStart + r);
    // Checks the end of the payload, which lies beyond every chunk start. Movie would otherwise
    // cut the offsets to 32 bits without notice.
    if (!o.co64 && payloadStart + payload.size() > UINT32_MAX)
        ADD_FAILURE() << "32-bit chunk offsets cannot reach the media data";
    return build(absolute);
}
