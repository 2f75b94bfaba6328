/*
 * Opens test streams by four routes, drains them into byte vectors, and supplies the data their
 * output is checked against. Samples go through VerbatimPacket into packets, BuildM4a wraps the
 * packets in an MP4 file in memory, OpenStream and ReadToEnd bring back the decoded bytes, and
 * SameBytes compares them with what ExpectedBytes computes from the same samples. ParseAlacTrack
 * goes the other way and expands a file's sample tables into one size, duration and offset per
 * packet. The bits, channels and frames per packet given to VerbatimPacket must match those in the
 * SynthFile, because a packet does not carry them all itself.
 */
#include "support/stream_test_util.h"

#include "plugin/zelkalac.h"
#include "support/test_paths.h"

#include <string.h>

#include <cmath>
#include <map>
#include <random>

namespace streamtest {

const Route kAllRoutes[4] = {Route::Path, Route::Memory, Route::Procs, Route::HostPlugin};

const char *RouteName(Route route) {
    switch (route) {
    case Route::Path:
        return "path";
    case Route::Memory:
        return "memory";
    case Route::Procs:
        return "procs";
    case Route::HostPlugin:
        return "host-plugin";
    }
    // Reached only by a value that is none of the enumerators, since every case above returns.
    return "?";
}

namespace {

// State behind the user pointer of one open file. position stays within 0..bytes.size(): ProcsSeek
// refuses anything beyond, and ProcsRead advances by no more than what is left, so the subtraction
// there cannot wrap.
struct ProcsFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    // A pointer, not a copied flag, so that a test can turn seek failures on and off while the
    // stream is open. It must stay valid as long as the file does; null means seeks are not made
    // to fail.
    const bool *failSeeks = nullptr; // owned by the test
};

// Ends the life of the ProcsFile, so no other procedure may be called with this user pointer
// afterwards.
void ProcsClose(void *user) {
    delete static_cast<ProcsFile *>(user);
}
uint64_t ProcsLength(void *user) {
    return static_cast<ProcsFile *>(user)->bytes.size();
}
// Gives a short count near the end and 0 at it: with 10 bytes, position 8 and a length of 4 it
// copies 2, and the next call returns 0.
uint32_t ProcsRead(void *buffer, uint32_t length, void *user) {
    ProcsFile *f = static_cast<ProcsFile *>(user);
    const uint64_t left = f->bytes.size() - f->position;
    const uint32_t n = left < length ? uint32_t(left) : length;
    // An empty vector's data() may be null, which memcpy does not allow even for a length of 0.
    if (n != 0) memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return n;
}
int ProcsSeek(uint64_t offset, void *user) {
    ProcsFile *f = static_cast<ProcsFile *>(user);
    // An offset equal to the size is accepted and makes the next read return 0. A refused seek
    // leaves position where it was.
    if (offset > f->bytes.size() || (f->failSeeks != nullptr && *f->failSeeks)) return 0;
    f->position = offset;
    return 1;
}
const ZELK_FILEPROCS kProcs = {ProcsClose, ProcsLength, ProcsRead, ProcsSeek};

// The plug-in library loaded once into the host, as an application would.
void LoadPluginOnce() {
    // Keeps the plug-in handle for the whole process. A failed load leaves it 0, so the next call
    // tries again.
    static uint32_t plugin = 0;
    if (plugin == 0) plugin = ZELK_PluginLoad(PluginPath());
    // A fatal assertion returns from this function only; OpenStream still goes on to its host
    // call, with the failure already recorded.
    ASSERT_NE(plugin, 0u) << "ZELK_PluginLoad(" << PluginPath() << ") failed with "
                          << ZELK_ErrorGetCode();
}

} // namespace

uint32_t OpenWithProcs(const std::vector<uint8_t> &bytes, uint32_t flags, const bool *failSeeks) {
    ProcsFile *f = new ProcsFile;
    f->bytes = bytes;
    f->failSeeks = failSeeks;
    const uint32_t handle = ZELK_ALAC_StreamCreateFileUser(0, flags, &kProcs, f);
    // The host closes the file (and so frees f) on failure as on free; when
    // it refused the procedures outright nothing was opened.
    return handle;
}

uint32_t OpenStream(Route route, const std::string &path, const std::vector<uint8_t> &bytes,
                    uint32_t flags) {
    switch (route) {
    case Route::Path:
        return ZELK_ALAC_StreamCreateFile(0, path.c_str(), 0, 0, flags);
    case Route::Memory:
        return ZELK_ALAC_StreamCreateFile(1, bytes.data(), 0, bytes.size(), flags);
    case Route::Procs:
        return OpenWithProcs(bytes, flags);
    // Takes the same path arguments as Route::Path but goes through the host's general open call,
    // so the plug-in has to be loaded first.
    case Route::HostPlugin:
        LoadPluginOnce();
        return ZELK_StreamCreateFile(0, path.c_str(), 0, 0, flags);
    }
    return 0;
}

std::vector<uint8_t> ReadToEnd(uint32_t handle, uint32_t requestSize, uint32_t misalign) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> storage(size_t(requestSize) + 16);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    uint8_t *buffer = storage.data() + ((16 - base % 16) % 16) + misalign % 8;
    while (!ZELK_StreamHasEnded(handle)) {
        const uint32_t got = ZELK_StreamGetData(handle, buffer, requestSize);
        // All ones is the error result, not a length, so it must be caught before got is used to
        // advance the buffer pointer.
        if (got == ~uint32_t(0)) {
            ADD_FAILURE() << "ZELK_StreamGetData failed with " << ZELK_ErrorGetCode();
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
        // Zero bytes are fine if that request reached the end. Otherwise the loop could spin
        // forever, so it records a failure and returns what was collected so far.
        if (got == 0 && !ZELK_StreamHasEnded(handle)) {
            ADD_FAILURE() << "a request of " << requestSize << " bytes brought nothing after "
                          << out.size() << " bytes, without the end";
            break;
        }
    }
    return out;
}

std::vector<uint8_t> ExpectedBytes(const std::vector<int32_t> &source, int bits, bool floatOutput) {
    std::vector<uint8_t> out(source.size() * (floatOutput ? 4 : 2));
    for (size_t i = 0; i < source.size(); ++i) {
        if (floatOutput) {
            // Scales by a power of two so that full scale is 1.0: at 16 bits, -32768 becomes -1.0
            // and 16384 becomes 0.5. Sources wider than a float's 24-bit precision are rounded by
            // the conversion first.
            const float v = std::ldexp(float(source[i]), -(bits - 1));
            memcpy(&out[i * 4], &v, 4);
        } else {
            // Keeps the top 16 bits and drops the rest without rounding or dither: the 24-bit
            // sample 0x123456 becomes 0x1234. bits must be at least 16, or the shift count is
            // negative.
            const int16_t v = int16_t(source[i] >> (bits - 16));
            memcpy(&out[i * 2], &v, 2);
        }
    }
    return out;
}

std::vector<int32_t> InDeliveredOrder(const std::vector<int32_t> &source, int channels) {
    // Delivered channel k is source channel kFromSource[channels][k]:
    //   3.0   C L R              from L R C
    //   4.0   C L R Cs           from L R C Cs
    //   5.0   C L R Ls Rs        from L R C Ls Rs
    //   6.1   C L R Ls Rs Cs LFE from L R C LFE Ls Rs Cs
    static const int kFromSource[9][8] = {
        {},
        {0},
        {0, 1},
        {2, 0, 1},
        {2, 0, 1, 3},
        {2, 0, 1, 3, 4},
        {0, 1, 2, 3, 4, 5},
        {2, 0, 1, 4, 5, 6, 3},
        {0, 1, 2, 3, 4, 5, 6, 7},
    };
    // A fixture that was not found has 0 channels: no frames to step over.
    if (channels < 1 || channels > 8) {
        ADD_FAILURE() << channels << " channels";
        return {};
    }
    std::vector<int32_t> out(source.size());
    // Works one frame at a time: for 3 channels, L R C = 10 20 30 comes out as 30 10 20. Samples
    // after the last whole frame are not copied and stay 0 in the result.
    const size_t n = size_t(channels);
    for (size_t at = 0; at + n <= source.size(); at += n)
        for (size_t k = 0; k < n; ++k)
            out[at + k] = source[at + size_t(kFromSource[channels][k])];
    return out;
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t> &expected,
                                     const std::vector<uint8_t> &actual, int bytesPerSample) {
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i) {
        // The common part is compared before the lengths, so a wrong byte is reported even when
        // the sizes differ too. With 4 bytes per sample, byte 9 is reported as sample 2.
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at byte " << i << " (sample " << i / bytesPerSample
                   << ") of " << expected.size() << " expected, " << actual.size() << " got";
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << expected.size() << " bytes expected, "
                                             << actual.size() << " got (equal as far as both go)";
    }
    return ::testing::AssertionSuccess();
}

// ---- reading the ALAC track ----

namespace {

// Reads a big-endian value. Past the end it gives 0, so a table count missing from a truncated
// file means no entries. The casts come before the shifts because a byte of 0x80 or more shifted
// by 24 as an int would run into the sign bit.
uint32_t U32(const std::vector<uint8_t> &d, size_t at) {
    if (at + 4 > d.size()) return 0;
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// A half-open range that includes the 8-byte header, so the children of a plain container begin at
// start + 8.
struct Box {
    size_t start = 0; // first byte of the header
    size_t end = 0;   // one past the last byte
};

// The first child of type inside [from, to).
bool FindChild(const std::vector<uint8_t> &d, size_t from, size_t to, const char *type, Box *box) {
    for (size_t pos = from; pos + 8 <= to;) {
        const uint32_t size = U32(d, pos);
        // A size below 8 cannot cover the header, and 0 would keep pos in place forever. This also
        // rejects the special sizes 0 (to the end of the file) and 1 (64-bit size), so a box
        // behind one of those is not found. box is left untouched on failure.
        if (size < 8 || pos + size > to) return false;
        if (memcmp(&d[pos + 4], type, 4) == 0) {
            box->start = pos;
            box->end = pos + size;
            return true;
        }
        pos += size;
    }
    return false;
}

} // namespace

TrackLayout ParseAlacTrack(const std::vector<uint8_t> &d) {
    TrackLayout t;
    Box moov;
    if (!FindChild(d, 0, d.size(), "moov", &moov)) return t;
    // Steps through the children here instead of calling FindChild, because a movie can hold
    // several "trak" boxes and the ALAC one need not be the first.
    for (size_t pos = moov.start + 8; pos + 8 <= moov.end;) {
        const uint32_t size = U32(d, pos);
        if (size < 8) return t;
        // Each search below starts inside the box found by the one before it, so the order of the
        // conditions matters. A track that fails any of them is passed over and the loop goes on.
        Box mdia, minf, stbl, stsd, stts, stsz, stsc, stco;
        if (memcmp(&d[pos + 4], "trak", 4) == 0 &&
            FindChild(d, pos + 8, pos + size, "mdia", &mdia) &&
            FindChild(d, mdia.start + 8, mdia.end, "minf", &minf) &&
            FindChild(d, minf.start + 8, minf.end, "stbl", &stbl) &&
            FindChild(d, stbl.start + 8, stbl.end, "stsd", &stsd) &&
            memcmp(&d[stsd.start + 20], "alac", 4) == 0) {
            const size_t s0 = stbl.start + 8, s1 = stbl.end;
            // Once the ALAC track is chosen, a missing table ends the parse with found still
            // false; later tracks are not tried.
            if (!FindChild(d, s0, s1, "stts", &stts) || !FindChild(d, s0, s1, "stsz", &stsz) ||
                !FindChild(d, s0, s1, "stsc", &stsc) || !FindChild(d, s0, s1, "stco", &stco))
                return t;
            // Fields begin at start + 12: 8 bytes of header, then 4 of version and flags. A
            // nonzero constant size applies to every packet and no per-packet entries are read.
            const uint32_t constant = U32(d, stsz.start + 12);
            const uint32_t count = U32(d, stsz.start + 16);
            for (uint32_t i = 0; i < count; ++i)
                t.sizes.push_back(constant != 0 ? constant : U32(d, stsz.start + 20 + 4 * i));
            // Expands the runs to one duration per packet: (3, 4096), (1, 1000) becomes 4096,
            // 4096, 4096, 1000.
            for (uint32_t e = 0, n = U32(d, stts.start + 12); e < n; ++e) {
                const uint32_t run = U32(d, stts.start + 16 + 8 * e);
                const uint32_t duration = U32(d, stts.start + 20 + 8 * e);
                for (uint32_t k = 0; k < run; ++k)
                    t.durations.push_back(duration);
            }
            std::vector<uint32_t> chunks;
            for (uint32_t e = 0, n = U32(d, stco.start + 12); e < n; ++e)
                chunks.push_back(U32(d, stco.start + 16 + 4 * e));
            const uint32_t runs = U32(d, stsc.start + 12);
            uint32_t packet = 0;
            for (uint32_t chunk = 1; chunk <= chunks.size(); ++chunk) {
                // The last entry whose first chunk is not above this one wins, which relies on
                // entries in ascending order. With (1, 4) and (3, 2), chunks 1 and 2 hold 4
                // packets and later ones 2. A chunk before the first entry gets 0.
                uint32_t perChunk = 0;
                for (uint32_t e = 0; e < runs; ++e)
                    if (U32(d, stsc.start + 16 + 12 * e) <= chunk)
                        perChunk = U32(d, stsc.start + 20 + 12 * e);
                uint64_t offset = chunks[chunk - 1];
                // Packets lie back to back in a chunk: offset 1000 and sizes 10, 20, 30 give 1000,
                // 1010, 1030. The check on packet matters when the last chunk is only partly
                // filled.
                for (uint32_t k = 0; k < perChunk && packet < t.sizes.size(); ++k) {
                    t.offsets.push_back(offset);
                    offset += t.sizes[packet++];
                }
            }
            // The vectors may be filled while found is false: it is true only when the chunks
            // place every packet and the runs give exactly one duration for each.
            t.found = t.offsets.size() == t.sizes.size() && t.durations.size() == t.sizes.size();
            return t;
        }
        pos += size;
    }
    return t;
}

// ---- building files ----

namespace {

// Packs values most significant bit first. A zero byte is added only when a bit needs it, so an
// unfinished last byte is already padded with zeros. Put(1, 3) on an empty writer leaves the
// single byte 0x20.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bitCount = 0;
    void Put(uint32_t value, uint32_t bits) {
        for (uint32_t b = bits; b-- > 0;) {
            if (bitCount % 8 == 0) bytes.push_back(0);
            if ((value >> b) & 1) bytes.back() |= uint8_t(0x80 >> (bitCount % 8));
            ++bitCount;
        }
    }
};

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}
void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void PutBytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &b) {
    out.insert(out.end(), b.begin(), b.end());
}
// type must have at least four characters. The stored size counts the 8-byte header, as FindChild
// expects: a body of 10 bytes gives a box of 18.
std::vector<uint8_t> MakeBox(const char *type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    Put32(out, uint32_t(body.size() + 8));
    out.insert(out.end(), type, type + 4);
    PutBytes(out, body);
    return out;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        PutBytes(out, p);
    return out;
}

// Returns 0 when there are no packets; Payload divides by it only inside its packet loop, which
// then does not run.
uint32_t PerChunk(const SynthFile &s) {
    return s.packetsPerChunk != 0 ? s.packetsPerChunk : uint32_t(s.packets.size());
}

// The "mdat" payload, and the payload offset of every chunk.
std::vector<uint8_t> Payload(const SynthFile &s, std::vector<uint32_t> *chunkStarts) {
    std::vector<uint8_t> payload;
    const uint32_t perChunk = PerChunk(s);
    for (size_t i = 0; i < s.packets.size(); ++i) {
        // The filler goes in before the start is recorded, so a start points at a packet and not
        // at the gap. Four packets of 10 bytes, 2 per chunk with a gap of 3, start chunks at 0 and
        // 23.
        if (i % perChunk == 0) {
            if (i != 0) payload.insert(payload.end(), s.chunkGap, 0x5a);
            chunkStarts->push_back(uint32_t(payload.size()));
        }
        PutBytes(payload, s.packets[i]);
    }
    // A file without packets still gets one chunk, so its chunk offset table is not empty.
    if (chunkStarts->empty()) chunkStarts->push_back(0);
    return payload;
}

// payloadOffset changes only the values stored in "stco", never the size of the box. BuildM4a
// depends on that when it measures the box before it knows the offset.
std::vector<uint8_t> MoovBox(const SynthFile &s, uint32_t payloadOffset) {
    std::vector<uint8_t> cookie;
    Put32(cookie, s.framesPerPacket);
    cookie.push_back(0); // format version
    cookie.push_back(uint8_t(s.bits));
    cookie.push_back(40); // rice multiplier
    cookie.push_back(10); // initial history
    cookie.push_back(14); // k limit
    cookie.push_back(uint8_t(s.channels));
    Put16(cookie, 255);
    Put32(cookie, 0);
    Put32(cookie, 0);
    Put32(cookie, s.rate);

    std::vector<uint8_t> entry;
    // 36 is the fixed part written below, including this size field and the type; with the 24
    // bytes of the cookie the entry takes 60.
    Put32(entry, uint32_t(36 + cookie.size()));
    entry.insert(entry.end(), {'a', 'l', 'a', 'c'});
    entry.insert(entry.end(), 6, 0);
    Put16(entry, 1); // data reference index
    entry.insert(entry.end(), 8, 0);
    Put16(entry, uint32_t(s.channels));
    Put16(entry, uint32_t(s.bits));
    Put32(entry, 0);
    // A 16.16 fixed-point field, which cannot hold a rate of 65536 or more. For 96000 it is 0, and
    // only the cookie carries the rate.
    Put32(entry, s.rate < 65536 ? s.rate << 16 : 0);
    PutBytes(entry, cookie);

    std::vector<uint8_t> stsd;
    // Version and flags, then the entry count. With the box header and the entry's own size this
    // puts "alac" 20 bytes into the box, where ParseAlacTrack looks for it.
    Put32(stsd, 0);
    Put32(stsd, 1);
    PutBytes(stsd, entry);

    std::vector<uint8_t> stts;
    Put32(stts, 0);
    Put32(stts, uint32_t(s.timeToSample.size()));
    for (const auto &run : s.timeToSample) {
        Put32(stts, run.first);
        Put32(stts, run.second);
    }

    // Given sizes replace the real ones in this table only. Payload still lays the packets out by
    // their true lengths, so a test can make the table disagree with the data.
    std::vector<uint32_t> sizes = s.sizes;
    if (sizes.empty())
        for (const auto &p : s.packets)
            sizes.push_back(uint32_t(p.size()));
    std::vector<uint8_t> stsz;
    Put32(stsz, 0);
    // A constant size of 0 says that one size per packet follows the count.
    Put32(stsz, 0);
    Put32(stsz, uint32_t(sizes.size()));
    for (uint32_t size : sizes)
        Put32(stsz, size);

    std::vector<uint8_t> tables =
        Join({MakeBox("stsd", stsd), MakeBox("stts", stts), MakeBox("stsz", stsz)});
    // Without these two tables ParseAlacTrack leaves found false for the file.
    if (s.chunkOffsets) {
        std::vector<uint32_t> chunkStarts;
        // Only the chunk starts are wanted; running the same layout code as BuildM4a keeps the
        // table in step with the payload.
        Payload(s, &chunkStarts);
        std::vector<uint8_t> stsc, stco;
        Put32(stsc, 0);
        Put32(stsc, 1);
        // One run, from chunk 1 on, covers all chunks. With 5 packets at 2 per chunk there are 3
        // chunks, and the last holds 1 although the table says 2; the packet count bounds it.
        Put32(stsc, 1);
        Put32(stsc, PerChunk(s));
        Put32(stsc, 1);
        Put32(stco, 0);
        Put32(stco, uint32_t(chunkStarts.size()));
        for (uint32_t start : chunkStarts)
            Put32(stco, payloadOffset + start);
        tables = Join({tables, MakeBox("stsc", stsc), MakeBox("stco", stco)});
    }
    // Both bodies stay zero except for the handler type, so the media header gives neither a time
    // scale nor a duration.
    std::vector<uint8_t> mdhd(24, 0), hdlr(24, 0);
    memcpy(&hdlr[8], "soun", 4);
    const std::vector<uint8_t> minf = MakeBox("minf", MakeBox("stbl", tables));
    const std::vector<uint8_t> mdia =
        MakeBox("mdia", Join({MakeBox("mdhd", mdhd), MakeBox("hdlr", hdlr), minf}));
    return MakeBox("moov", MakeBox("trak", mdia));
}

} // namespace

std::vector<uint8_t> VerbatimPacket(int channels, int bits, uint32_t framesPerPacket,
                                    const std::vector<int32_t> &samples) {
    const uint32_t frames = uint32_t(samples.size() / channels);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. The mask cuts off the
    // sign extension: -1 at 16 bits is written as 0xFFFF.
    const uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    BitWriter w;
    for (int c = 0; c < channels;) {
        // Takes channels in pairs and leaves a single one for last: 5 channels become elements of
        // 2, 2 and 1.
        const int width = channels - c >= 2 ? 2 : 1;
        w.Put(width == 2 ? 1 : 0, 3); // pair or single element
        w.Put(0, 4);                  // tag
        w.Put(0, 12);                 // reserved
        // A full packet carries no frame count and relies on the cookie's frames per packet; a
        // short one sets the flag and writes its count after the header bits.
        const bool partial = frames != framesPerPacket;
        w.Put(partial ? 1 : 0, 1);
        w.Put(0, 2); // no shifted-out bytes
        w.Put(1, 1); // verbatim
        if (partial) w.Put(frames, 32);
        // The samples follow a 23-bit header, or 55 bits with the frame count, so they do not
        // start on a byte boundary.
        for (uint32_t i = 0; i < frames; ++i)
            for (int k = 0; k < width; ++k)
                w.Put(uint32_t(samples[size_t(i) * channels + c + k]) & mask, uint32_t(bits));
        c += width;
    }
    w.Put(7, 3); // end element
    return w.bytes;
}

std::vector<uint8_t> BuildM4a(const SynthFile &s) {
    std::vector<uint8_t> ftyp;
    ftyp.insert(ftyp.end(), {'M', '4', 'A', ' '});
    Put32(ftyp, 0);
    const std::vector<uint8_t> ftypBox = MakeBox("ftyp", ftyp);
    std::vector<uint32_t> chunkStarts;
    const std::vector<uint8_t> payload = Payload(s, &chunkStarts);
    const std::vector<uint8_t> mdat = MakeBox("mdat", payload);
    if (s.moovFirst) {
        // Chunk offsets are absolute and so depend on the size of the "moov" box in front of the
        // data. A first build with offset 0 gives that size. With a 16-byte "ftyp" and a "moov" of
        // 400, the payload starts at 16 + 400 + 8 = 424.
        const size_t moovSize = MoovBox(s, 0).size();
        const uint32_t first = uint32_t(ftypBox.size() + moovSize + 8);
        return Join({ftypBox, MoovBox(s, first), mdat});
    }
    // With the data first, only "ftyp" and the 8-byte "mdat" header come before the payload.
    const uint32_t first = uint32_t(ftypBox.size() + 8);
    return Join({ftypBox, mdat, MoovBox(s, first)});
}

std::vector<int32_t> RandomSamples(uint32_t frames, int channels, int bits, int seed) {
    // The standard fixes this generator's sequence but not how the distribution maps it, so the
    // same seed can give other samples under another standard library.
    std::mt19937 rng{uint32_t(seed)};
    const int32_t limit = (1 << (bits - 1)) - 1;
    std::uniform_int_distribution<int32_t> dist(-limit - 1, limit);
    std::vector<int32_t> out(size_t(frames) * channels);
    for (auto &v : out)
        v = dist(rng);
    return out;
}

// Runs after the test body's locals are destroyed, so a ScopedStream declared there has already
// freed its stream. One held as a fixture member would still be alive here. EXPECT lets both
// counts be reported.
void StreamTest::TearDown() {
    EXPECT_EQ(ZELK_TestLiveStreamCount(), 0u) << "a stream was left alive";
    EXPECT_EQ(ZELK_TestOpenFileCount(), 0u) << "a host file was left open";
}

} // namespace streamtest
