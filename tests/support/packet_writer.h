// Builds ALAC packets bit by bit for the decoder tests: element headers,
// verbatim and compressed payloads (with a small adaptive Golomb-Rice encoder),
// data stream, fill and end elements, and packet buffers with spare bytes.
#pragma once

#include "decoder/alac_decoder.h"
#include "decoder/rice_decoder.h"

#include <stdint.h>
#include <vector>

// Most significant bit first, like the decoder reads.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bitCount = 0;

    void Put(uint64_t value, uint32_t n); // the low n bits of value, n <= 64
    void PutOnes(uint32_t n);
    void AlignToByte();
};

// Encodes residuals with the adaptive code the decoder reads: unary prefix and
// k-bit suffix, escapes for long prefixes, zero runs when the history is low.
// kLimit must be at least 1. Values must fit their escape: 2|r| < 2^escapeBits.
void PutRiceResiduals(BitWriter &writer, const RiceParams &params,
                      const std::vector<int32_t> &residuals, uint32_t escapeBits);

enum : uint32_t {
    kSingleChannel = 0,
    kChannelPair = 1,
    kCoupling = 2,
    kLowFrequency = 3,
    kDataStream = 4,
    kProgramConfig = 5,
    kFill = 6,
    kEnd = 7,
};

// Type, tag, reserved bits, flags and, when partialCount >= 0, the sample count.
void PutChannelElementHeader(BitWriter &writer, uint32_t type, uint32_t shiftBytes, bool verbatim,
                             int64_t partialCount = -1, uint32_t reserved = 0);

// count samples (single) or count interleaved pairs, each width bits.
void PutVerbatimSamples(BitWriter &writer, const std::vector<int32_t> &samples, uint32_t width);

struct CompressedChannel {
    uint32_t mode = 0;             // 0, or 1..15 for the running-sum pass
    uint32_t denominatorShift = 0; // 0..15
    uint32_t historyFactor = 4;    // 0..7
    std::vector<int16_t> coefficients;
    std::vector<int32_t> residuals; // count entries
};

// Mix parameters, channel headers, low bits and residuals of one element (one
// or two channels). lowBits: count x channels values of 8 x shiftBytes bits,
// interleaved as in the stream.
void PutCompressedPayload(BitWriter &writer, const AlacConfig &config,
                          const std::vector<CompressedChannel> &channels, uint32_t mixShift,
                          int32_t mixWeight, uint32_t shiftBytes,
                          const std::vector<uint16_t> &lowBits);

void PutDataStreamElement(BitWriter &writer, bool align, uint32_t byteCount);
void PutFillElement(BitWriter &writer, uint32_t byteCount); // 0..269
void PutEndElement(BitWriter &writer);

// A configuration as a stream would carry it.
AlacConfig MakeConfig(uint32_t framesPerPacket, uint32_t channelCount, uint32_t sampleBits);

// A configured decoder that releases itself.
struct ScopedDecoder {
    AlacDecoder decoder;
    explicit ScopedDecoder(const AlacConfig &config);
    ~ScopedDecoder();
    ScopedDecoder(const ScopedDecoder &) = delete;
    ScopedDecoder &operator=(const ScopedDecoder &) = delete;
};

// The 24-byte configuration record of a cookie.
std::vector<uint8_t> CookieRecord(const AlacConfig &config);

// A packet buffer of exactly length + kPacketSpareBytes bytes from malloc, so
// that the address sanitizer catches any read beyond it; spare bytes are
// filled with the given value.
struct PacketBuffer {
    uint8_t *data = nullptr;
    uint32_t length = 0;
    PacketBuffer(const std::vector<uint8_t> &bytes, uint8_t spareFill = 0);
    PacketBuffer(const uint8_t *bytes, uint32_t length, uint8_t spareFill = 0);
    ~PacketBuffer();
    PacketBuffer(const PacketBuffer &) = delete;
    PacketBuffer &operator=(const PacketBuffer &) = delete;
};
