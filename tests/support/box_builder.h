// MPEG-4 boxes built in memory from a compact description, for the container
// tests. Sizes are computed unless a box is given a declared size of its own,
// which is written as it stands (wrong sizes are the point of many tests).
//
//   std::vector<uint8_t> file = Serialize({
//       Ftyp(),
//       Node("moov", {Node("trak", {...})}),
//       Leaf("mdat", Pattern(100)),
//   });
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Big-endian body bytes, appended in order.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes &U8(uint8_t v);
    Bytes &U16(uint16_t v);
    Bytes &U32(uint32_t v);
    Bytes &FourCC(const char *type);
    Bytes &Zeros(size_t count);
    Bytes &Append(const std::vector<uint8_t> &bytes);
    operator std::vector<uint8_t>() const { return data; }
};

struct Box {
    std::string type;          // four characters
    std::vector<uint8_t> body; // bytes after the header, before the children
    std::vector<Box> children; // serialized after the body
    int64_t declaredSize = -1; // size field to write; -1: the real size
    bool large = false;        // 16-byte header: size field 1, then a 64-bit size
    uint64_t largeSize = 0;    // the 64-bit size to write; 0: the real size
};

Box Leaf(const char *type, std::vector<uint8_t> body = {});
Box Node(const char *type, std::vector<Box> children);
// Bytes written as they stand, with no header of their own: a box header whose
// declared size is smaller than a header, overlapped by whatever follows.
Box Raw(std::vector<uint8_t> bytes);
// The same box with its size field set to size (the content is unchanged).
Box Sized(Box box, uint32_t size);
// The same box with a 64-bit size (size field 1 and the size after the type).
Box Large(Box box);

std::vector<uint8_t> Serialize(const std::vector<Box> &boxes);

// Where a box lies in serialized bytes: found by walking the sizes (64-bit
// ones too, and 0 for the rest of the file) of
// a path of types such as "moov/trak/mdia"; nth counts boxes of the last type
// among their siblings. Fails the test (offset 0, size 0) when absent.
struct BoxSpan {
    size_t offset = 0; // of the box header
    uint64_t size = 0; // as declared (the 64-bit size of a large box)
    size_t header = 8; // 16 for a large box
    size_t payload() const { return offset + header; }
};
BoxSpan FindBox(const std::vector<uint8_t> &file, const std::string &path, int nth = 0);

// ---- the boxes an ALAC track is made of ----

// "ftyp" with brand "M4A ", minor version 0 and the given compatible brands.
Box Ftyp(std::vector<std::string> compatible = {"M4A ", "mp42", "isom"});
// The ALAC configuration as ffmpeg writes it: a 12-byte "alac" atom header and
// the 24-byte record (36 bytes).
std::vector<uint8_t> AlacCookie(uint32_t framesPerPacket = 4096, uint8_t sampleBits = 16,
                                uint8_t channels = 2, uint32_t sampleRate = 44100);
// "stsd" with one sample entry of the given format: 36 bytes of audio sample
// entry fields followed by extra (the cookie for "alac"). entrySize overrides
// the entry's size field.
Box Stsd(const char *format, const std::vector<uint8_t> &extra, int64_t entrySize = -1,
         uint32_t entryCount = 1);
Box Stts(const std::vector<std::pair<uint32_t, uint32_t>> &runs); // (packets, duration)
Box StszTable(const std::vector<uint32_t> &sizes);
Box StszConstant(uint32_t size, uint32_t count);
Box Stco(const std::vector<uint32_t> &offsets);
Box Co64(const std::vector<uint64_t> &offsets);
Box Stsc(const std::vector<std::pair<uint32_t, uint32_t>> &runs); // (first chunk, packets)
// A table box whose count field says count while it holds entries as given.
Box WithCount(Box table, uint32_t count);

// trak / mdia (mdhd, hdlr, minf / stbl with the given children).
Box Track(std::vector<Box> sampleTable, const char *handler = "soun");
Box Media(std::vector<Box> sampleTable, const char *handler = "soun");
