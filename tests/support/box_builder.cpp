/*
 * Turns trees of Box values into MPEG-4 bytes and finds boxes again in such bytes. Bytes gathers
 * the big-endian fields of a body, the helpers from Ftyp to Track wrap such bodies in Box values,
 * and Serialize flattens the trees depth first through Append. Real sizes are worked out only in
 * that last step, so Sized, Large and WithCount can still alter a box before it. FindBox goes the
 * other way and trusts the sizes as written, not the tree.
 */
#include "support/box_builder.h"

#include <gtest/gtest.h>

#include <string.h>

Bytes &Bytes::U8(uint8_t v) {
    data.push_back(v);
    return *this;
}
Bytes &Bytes::U16(uint16_t v) {
    return U8(uint8_t(v >> 8)).U8(uint8_t(v));
}
// High half first: 0x01020304 is stored as 01 02 03 04.
Bytes &Bytes::U32(uint32_t v) {
    return U16(uint16_t(v >> 16)).U16(uint16_t(v));
}
// Reads exactly four characters, so type must have at least that many.
Bytes &Bytes::FourCC(const char *type) {
    for (int i = 0; i < 4; ++i)
        U8(uint8_t(type[i]));
    return *this;
}
Bytes &Bytes::Zeros(size_t count) {
    data.insert(data.end(), count, 0);
    return *this;
}
Bytes &Bytes::Append(const std::vector<uint8_t> &bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

Box Leaf(const char *type, std::vector<uint8_t> body) {
    Box box;
    box.type = type;
    box.body = std::move(body);
    return box;
}

Box Node(const char *type, std::vector<Box> children) {
    Box box;
    box.type = type;
    box.children = std::move(children);
    return box;
}

// The empty type is the mark by which Append knows to write the body alone; children put in such a
// box would not be written.
Box Raw(std::vector<uint8_t> bytes) {
    Box box;
    box.body = std::move(bytes);
    return box;
}

// declaredSize is 64 bits wide, so no 32-bit size, 0 and 0xffffffff included, can be mistaken for
// the -1 that means "compute it".
Box Sized(Box box, uint32_t size) {
    box.declaredSize = size;
    return box;
}

Box Large(Box box) {
    box.large = true;
    return box;
}

namespace {

void Append(const Box &box, std::vector<uint8_t> &out) {
    if (box.type.empty()) {
        out.insert(out.end(), box.body.begin(), box.body.end());
        return;
    }
    // The header is reserved now and its sizes patched in at the end, when the children have been
    // written. An index is kept because growing out may move its storage.
    const size_t start = out.size();
    out.resize(start + (box.large ? 16 : 8));
    for (int i = 0; i < 4; ++i)
        out[start + 4 + i] = uint8_t(box.type.at(i));
    out.insert(out.end(), box.body.begin(), box.body.end());
    for (const Box &child : box.children)
        Append(child, out);
    if (box.large) {
        const uint64_t large = box.largeSize != 0 ? box.largeSize : uint64_t(out.size() - start);
        for (int i = 0; i < 8; ++i)
            out[start + 8 + i] = uint8_t(large >> (56 - 8 * i));
    }
    // A declared size wins even over the 1 of a large box, whose header stays 16 bytes long.
    // Without either, a box with a 4-byte body gets 8 + 4 = 12.
    const uint32_t size = box.declaredSize >= 0 ? uint32_t(box.declaredSize)
                          : box.large           ? 1u
                                                : uint32_t(out.size() - start);
    out[start] = uint8_t(size >> 24);
    out[start + 1] = uint8_t(size >> 16);
    out[start + 2] = uint8_t(size >> 8);
    out[start + 3] = uint8_t(size);
}

// Does no bounds check: the caller must know that four bytes are there.
uint32_t LoadU32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
           uint32_t(b[at + 3]);
}

} // namespace

std::vector<uint8_t> Serialize(const std::vector<Box> &boxes) {
    std::vector<uint8_t> out;
    for (const Box &box : boxes)
        Append(box, out);
    return out;
}

// Each turn of the outer loop handles one path element and narrows begin and end to the payload of
// the box found. Elements before the last take the first box of their type. Since children are
// looked for right after the header, a path can only pass through boxes without fields of their
// own before the children, as Node makes them.
BoxSpan FindBox(const std::vector<uint8_t> &file, const std::string &path, int nth) {
    size_t begin = 0, end = file.size();
    size_t from = 0;
    while (true) {
        const size_t slash = path.find('/', from);
        const std::string type =
            path.substr(from, slash == std::string::npos ? slash : slash - from);
        const bool last = slash == std::string::npos;
        int seen = 0;
        bool found = false;
        for (size_t at = begin; at + 8 <= end;) {
            uint64_t size = LoadU32(file, at);
            size_t header = 8;
            if (size == 1 && at + 16 <= end) {
                size = uint64_t(LoadU32(file, at + 8)) << 32 | LoadU32(file, at + 12);
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // A size below the header length would stall the walk or misplace it, and one beyond
            // the parent would leave it, so either ends the search at this level. Comparing with
            // end - at avoids the overflow that at + size could have with a 64-bit size.
            if (size < header || size > end - at) break;
            // seen goes up only for matches of the last element: with nth 1 the first match
            // compares 0 and is passed over, the second compares 1 and is returned.
            if (memcmp(&file[at + 4], type.data(), 4) == 0 && (!last || seen++ == nth)) {
                if (last) {
                    BoxSpan span;
                    span.offset = at;
                    span.size = size;
                    span.header = header;
                    return span;
                }
                begin = at + header;
                end = at + size;
                found = true;
                break;
            }
            at += size;
        }
        if (!found) {
            ADD_FAILURE() << "no box " << path << " #" << nth;
            return BoxSpan();
        }
        from = slash + 1;
    }
}

Box Ftyp(std::vector<std::string> compatible) {
    Bytes b;
    b.FourCC("M4A ").U32(0);
    for (const std::string &brand : compatible)
        b.FourCC(brand.c_str());
    return Leaf("ftyp", b);
}

std::vector<uint8_t> AlacCookie(uint32_t framesPerPacket, uint8_t sampleBits, uint8_t channels,
                                uint32_t sampleRate) {
    Bytes b;
    b.U32(36).FourCC("alac").U32(0);
    // Ten bytes here and fourteen in the next statement make up the record. With the 12 bytes
    // before them they give the fixed 36 above, which must change if a field is added.
    b.U32(framesPerPacket).U8(0).U8(sampleBits).U8(40).U8(10).U8(14).U8(channels);
    b.U16(255).U32(0).U32(0).U32(sampleRate);
    return b;
}

Box Stsd(const char *format, const std::vector<uint8_t> &extra, int64_t entrySize,
         uint32_t entryCount) {
    Bytes b;
    b.U32(0).U32(entryCount);
    // The computed size covers the 36 bytes from this field through the sample rate, plus extra:
    // 72 with a 36-byte cookie.
    b.U32(entrySize >= 0 ? uint32_t(entrySize) : uint32_t(36 + extra.size())).FourCC(format);
    b.Zeros(6).U16(1);              // reserved, data reference index
    b.Zeros(8);                     // reserved
    b.U16(2).U16(16).U16(0).U16(0); // channels, sample size, pre-defined, reserved
    // The entry says 2 channels, 16 bits and 44100 whatever the cookie holds. The unsigned literal
    // matters, as 44100 << 16 does not fit in a signed 32-bit int.
    b.U32(44100u << 16);            // sample rate, 16.16
    b.Append(extra);
    return Leaf("stsd", b);
}

Box Stts(const std::vector<std::pair<uint32_t, uint32_t>> &runs) {
    Bytes b;
    b.U32(0).U32(uint32_t(runs.size()));
    for (const auto &run : runs)
        b.U32(run.first).U32(run.second);
    return Leaf("stts", b);
}

Box StszTable(const std::vector<uint32_t> &sizes) {
    Bytes b;
    // A constant size of 0 tells readers that a size for each packet follows.
    b.U32(0).U32(0).U32(uint32_t(sizes.size()));
    for (uint32_t size : sizes)
        b.U32(size);
    return Leaf("stsz", b);
}

Box StszConstant(uint32_t size, uint32_t count) {
    Bytes b;
    b.U32(0).U32(size).U32(count);
    return Leaf("stsz", b);
}

// Offsets are absolute file positions and are written as given; nothing here derives them from the
// layout. The caller must know where the media data will land.
Box Stco(const std::vector<uint32_t> &offsets) {
    Bytes b;
    b.U32(0).U32(uint32_t(offsets.size()));
    for (uint32_t offset : offsets)
        b.U32(offset);
    return Leaf("stco", b);
}

Box Co64(const std::vector<uint64_t> &offsets) {
    Bytes b;
    b.U32(0).U32(uint32_t(offsets.size()));
    for (uint64_t offset : offsets)
        b.U32(uint32_t(offset >> 32)).U32(uint32_t(offset));
    return Leaf("co64", b);
}

Box Stsc(const std::vector<std::pair<uint32_t, uint32_t>> &runs) {
    Bytes b;
    b.U32(0).U32(uint32_t(runs.size()));
    // The closing 1 is the sample description index, counted from 1.
    for (const auto &run : runs)
        b.U32(run.first).U32(run.second).U32(1);
    return Leaf("stsc", b);
}

Box WithCount(Box table, uint32_t count) {
    // The count follows the version and flags, and in "stsz" the constant size.
    const size_t at = table.type == "stsz" ? 8 : 4;
    for (int i = 0; i < 4; ++i)
        table.body.at(at + i) = uint8_t(count >> (24 - 8 * i));
    return table;
}

Box Media(std::vector<Box> sampleTable, const char *handler) {
    Bytes hdlr;
    hdlr.U32(0).U32(0).FourCC(handler).Zeros(12).U8(0);
    return Node("mdia",
                {Leaf("mdhd", Bytes().U32(0).Zeros(16).U32(44100).U32(0)), Leaf("hdlr", hdlr),
                 Node("minf", {Leaf("smhd", Bytes().Zeros(8)),
                               Node("dinf", {Leaf("dref", Bytes().U32(0).U32(0))}),
                               Node("stbl", std::move(sampleTable))})});
}

Box Track(std::vector<Box> sampleTable, const char *handler) {
    // 84 zero bytes are the length of a version 0 track header, so track ID, flags and duration
    // all read as 0.
    return Node("trak", {Leaf("tkhd", Bytes().Zeros(84)), Media(std::move(sampleTable), handler)});
}
