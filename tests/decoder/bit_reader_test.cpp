/*
 * Checks the bit reader on short byte strings, where bits are taken from the most significant end
 * of each byte. A position is the pair of current, a byte pointer, and bitOffset, 0 to 7 within
 * that byte; BitReaderInit sets it and reads, skips and AlignToByte move it on, so the tests check
 * the pair as well as the values read.
 */
#include "decoder/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The four data bytes of the examples plus the spare bytes every packet carries.
std::vector<uint8_t> Bytes(std::vector<uint8_t> data) {
    // The added bytes are 0 and are not counted in the length the tests pass to BitReaderInit, so
    // end lies before them.
    data.resize(data.size() + kPacketSpareBytes, 0);
    return data;
}

// The data starts 10110100 01011111. Three bits give 101 = 5, seven give 1010001 = 81 across the
// byte border, one gives 0, and six give 111110 = 62, the last of them from the third byte.
TEST(BitReader, WorkedExample) {
    std::vector<uint8_t> bytes = Bytes({0xB4, 0x5F, 0x00, 0x00});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 4);
    EXPECT_EQ(ReadBits(&reader, 3), 5u);
    EXPECT_EQ(reader.bitOffset, 3u);
    EXPECT_EQ(ReadBits(&reader, 7), 81u);
    EXPECT_EQ(reader.current, bytes.data() + 1);
    EXPECT_EQ(reader.bitOffset, 2u);
    EXPECT_EQ(ReadBit(&reader), 0);
    EXPECT_EQ(reader.bitOffset, 3u);
    EXPECT_EQ(ReadBits(&reader, 6), 62u);
    EXPECT_EQ(reader.current, bytes.data() + 2);
    EXPECT_EQ(reader.bitOffset, 1u);
}

TEST(BitReader, InitSetsTheFields) {
    std::vector<uint8_t> bytes = Bytes({1, 2, 3});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 3);
    EXPECT_EQ(reader.current, bytes.data());
    EXPECT_EQ(reader.end, bytes.data() + 3);
    EXPECT_EQ(reader.bitOffset, 0u);
    EXPECT_EQ(reader.length, 3u);
}

TEST(BitReader, ReadZeroBitsReturnsZeroAndStays) {
    // All ones, so a bit taken by mistake would make the result nonzero.
    std::vector<uint8_t> bytes = Bytes({0xff, 0xff, 0xff, 0xff});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 4);
    SkipBits(&reader, 5);
    EXPECT_EQ(ReadBits(&reader, 0), 0u);
    EXPECT_EQ(reader.current, bytes.data());
    EXPECT_EQ(reader.bitOffset, 5u);
}

TEST(BitReader, Read25BitsAtOffset7UsesTheFourthByte) {
    // Bit 7 of the first byte onward: 1, then 0x5A5A5A's 24 bits.
    std::vector<uint8_t> bytes = Bytes({0x01, 0x5A, 0x5A, 0x5B});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 4);
    SkipBits(&reader, 7);
    // 7 + 25 = 32 bits, so the read ends exactly with the fourth byte; three bytes would supply
    // only 24 - 7 = 17.
    EXPECT_EQ(ReadBits(&reader, 25), (1u << 24) | 0x5A5A5Bu);
    EXPECT_EQ(reader.current, bytes.data() + 4);
    EXPECT_EQ(reader.bitOffset, 0u);
}

TEST(BitReader, ReadBitAtOffset7MovesToTheNextByte) {
    std::vector<uint8_t> bytes = Bytes({0x01, 0x00});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 2);
    SkipBits(&reader, 7);
    EXPECT_EQ(ReadBit(&reader), 1);
    EXPECT_EQ(reader.current, bytes.data() + 1);
    EXPECT_EQ(reader.bitOffset, 0u);
}

TEST(BitReader, SkipAndAlign) {
    std::vector<uint8_t> bytes = Bytes({0, 0, 0, 0});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 4);
    SkipBits(&reader, 5);
    // 5 + 13 = 18 bits, which is 2 whole bytes and 2 bits.
    SkipBits(&reader, 13);
    EXPECT_EQ(reader.current, bytes.data() + 2);
    EXPECT_EQ(reader.bitOffset, 2u);
    SkipBits(&reader, 0);
    EXPECT_EQ(reader.current, bytes.data() + 2);
    EXPECT_EQ(reader.bitOffset, 2u);

    BitReaderInit(&reader, bytes.data(), 4);
    // Already on a byte border, so nothing is skipped; from offset 3 the same call moves to the
    // next byte.
    AlignToByte(&reader);
    EXPECT_EQ(reader.current, bytes.data());
    SkipBits(&reader, 3);
    AlignToByte(&reader);
    EXPECT_EQ(reader.current, bytes.data() + 1);
    EXPECT_EQ(reader.bitOffset, 0u);
}

TEST(BitReader, LastBitLeavesTheReaderAtEnd) {
    std::vector<uint8_t> bytes = Bytes({0x00, 0x01});
    BitReader reader;
    BitReaderInit(&reader, bytes.data(), 2);
    EXPECT_EQ(ReadBits(&reader, 15), 0u);
    EXPECT_EQ(reader.current, reader.end - 1);
    EXPECT_EQ(ReadBits(&reader, 1), 1u);
    // With all bits read, the position is end with offset 0, not the last byte with offset 8.
    EXPECT_EQ(reader.current, reader.end);
    EXPECT_EQ(reader.bitOffset, 0u);
    EXPECT_EQ(BitsLeft(&reader), 0);
}

} // namespace
