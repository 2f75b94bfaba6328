/*
 * Appends ALAC stream fields to a BitWriter that the caller owns, so the order of calls is the
 * order of bits in the packet: element header, payload, further elements, end element. The
 * residual encoder tracks the same history the decoder derives, so both reach the same code
 * parameters without sending them. MakeConfig and CookieRecord supply the stream settings, which
 * ScopedDecoder passes to the decoder as record bytes, and PacketBuffer copies the finished packet
 * with spare bytes behind it.
 */
#include "support/packet_writer.h"

#include "decoder/alac_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/channel_header.h"

#include <stdlib.h>
#include <string.h>

void BitWriter::Put(uint64_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        // A zero byte is added when the last one is full, so only 1 bits need writing. Put(5, 3)
        // on an empty writer leaves 0xa0.
        if ((bitCount & 7) == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (bitCount & 7));
        bitCount++;
    }
}

void BitWriter::PutOnes(uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        Put(1, 1);
}

void BitWriter::AlignToByte() {
    while (bitCount & 7)
        Put(0, 1);
}

namespace {

uint32_t Log2(uint32_t x) {
    uint32_t k = 0;
    while (x >>= 1)
        k++;
    return k;
}

// One value with a modulus m below 2^k: p = v / m ones, a zero, then the
// remainder plus one in k bits; a remainder of 0 leaves the suffix's last bit
// to the next code word. Returns false when the prefix would need 9 or more ones.
bool PutCodeWord(BitWriter &writer, uint32_t value, uint32_t modulus, uint32_t k) {
    // A modulus of 0 comes from k of 0 or from a mask that clears it; the caller then writes an
    // escape, and the division below is not reached.
    if (modulus == 0) return false;
    uint32_t prefix = value / modulus;
    uint32_t rest = value % modulus;
    if (prefix >= 9) return false;
    writer.PutOnes(prefix);
    writer.Put(0, 1);
    // With k 3 and modulus 7, the value 9 is written as 1 0 011 and 7 as 1 0 00. The reader peeks
    // k bits, takes a suffix below 2 as remainder 0 whichever bit comes next, and leaves that bit
    // unread.
    if (rest == 0)
        writer.Put(0, k - 1);
    else
        writer.Put(rest + 1, k);
    return true;
}

} // namespace

void PutRiceResiduals(BitWriter &writer, const RiceParams &params,
                      const std::vector<int32_t> &residuals, uint32_t escapeBits) {
    uint32_t history = params.initialHistory;
    uint32_t carry = 0;
    size_t i = 0;
    const size_t count = residuals.size();
    while (i < count) {
        uint32_t k = Log2((history >> 9) + 3);
        if (k > params.kLimit) k = params.kLimit;
        int32_t r = residuals[i];
        // Folds the sign into the low bit: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4. Negating in 64
        // bits keeps the smallest int32_t from overflowing.
        uint32_t u = r >= 0 ? 2u * (uint32_t)r : 2u * (uint32_t)(-(int64_t)r) - 1;
        // carry is 1 here only after a run that stopped at a nonzero residual, so u is at least 1
        // and the subtraction cannot wrap.
        uint32_t value = u - carry;
        if (!PutCodeWord(writer, value, (1u << k) - 1, k)) {
            writer.PutOnes(9);
            writer.Put(value, escapeBits);
        }
        i++;
        // Saturation on the value with the run's carry, as encoders write it.
        if ((uint64_t)value + carry > 65535)
            history = 65535;
        else
            history = history + u * params.historyMultiplier -
                      ((history * params.historyMultiplier) >> 9);
        carry = 0;
        // With history 10 and multiplier 40, u 2 gives 10 + 80 - 0 = 90, which is below 128, so a
        // run length follows at once, even a run of 0. k0 is then 25 + 1 - 24 = 2.
        if (i < count && (history & 0x3fffffff) < 128) {
            uint32_t leadingZeros = history ? (uint32_t)__builtin_clz(history) : 31;
            uint32_t k0 = leadingZeros + ((history + 16) >> 6) - 24;
            uint32_t run = 0;
            while (i + run < count && residuals[i + run] == 0 && run < 65535)
                run++;
            uint32_t runModulus = ((1u << k0) - 1) & params.kMask;
            if (!PutCodeWord(writer, run, runModulus, k0)) {
                writer.PutOnes(9);
                writer.Put(run, 16);
            }
            i += run;
            // Below the cap of 65535 the run ended at a nonzero residual or at the end of the
            // data, so the next code word can hold one less. A capped run says nothing about the
            // next value.
            carry = run < 65535 ? 1 : 0;
            history = 0;
        }
    }
}

void PutChannelElementHeader(BitWriter &writer, uint32_t type, uint32_t shiftBytes, bool verbatim,
                             int64_t partialCount, uint32_t reserved) {
    writer.Put(type, 3);
    writer.Put(0, 4); // tag
    writer.Put(reserved, 12);
    writer.Put(partialCount >= 0 ? 1 : 0, 1);
    writer.Put(shiftBytes, 2);
    writer.Put(verbatim ? 1 : 0, 1);
    if (partialCount >= 0) writer.Put((uint64_t)partialCount, 32);
}

void PutVerbatimSamples(BitWriter &writer, const std::vector<int32_t> &samples, uint32_t width) {
    for (int32_t sample : samples)
        writer.Put((uint32_t)sample, width);
}

void PutCompressedPayload(BitWriter &writer, const AlacConfig &config,
                          const std::vector<CompressedChannel> &channels, uint32_t mixShift,
                          int32_t mixWeight, uint32_t shiftBytes,
                          const std::vector<uint16_t> &lowBits) {
    writer.Put(mixShift, 8);
    writer.Put((uint32_t)mixWeight & 0xff, 8);
    // The reader needs the headers of both channels before the low bits, and must pass the low
    // bits to reach the first residual.
    for (const CompressedChannel &channel : channels) {
        writer.Put(channel.mode, 4);
        writer.Put(channel.denominatorShift, 4);
        writer.Put(channel.historyFactor, 3);
        writer.Put(channel.coefficients.size(), 5);
        for (int16_t c : channel.coefficients)
            writer.Put((uint16_t)c, 16);
    }
    for (uint16_t low : lowBits)
        writer.Put(low, 8 * shiftBytes);
    // The difference of two channels needs one bit more than a sample: a 24-bit pair with one
    // shift byte gets 24 - 8 + 1 = 17 bits per escape.
    uint32_t width = config.sampleBits - 8 * shiftBytes + (channels.size() == 2 ? 1 : 0);
    for (const CompressedChannel &channel : channels)
        PutRiceResiduals(writer, ChannelRiceParams(&config, channel.historyFactor),
                         channel.residuals, width);
}

void PutDataStreamElement(BitWriter &writer, bool align, uint32_t byteCount) {
    writer.Put(kDataStream, 3);
    writer.Put(0, 4);
    writer.Put(align ? 1 : 0, 1);
    // 255 in the first byte announces a second one: 300 is written as 255 and 45, and 255 itself
    // as 255 and 0.
    if (byteCount >= 255) {
        writer.Put(255, 8);
        writer.Put(byteCount - 255, 8);
    } else {
        writer.Put(byteCount, 8);
    }
    if (align) writer.AlignToByte();
    for (uint32_t i = 0; i < byteCount; i++)
        writer.Put(0xa5, 8);
}

void PutFillElement(BitWriter &writer, uint32_t byteCount) {
    writer.Put(kFill, 3);
    // 15 announces an extra byte that counts from 14, so 20 is written as 15 and 6.
    if (byteCount >= 14) {
        writer.Put(15, 4);
        writer.Put(byteCount - 14, 8);
    } else {
        writer.Put(byteCount, 4);
    }
    for (uint32_t i = 0; i < byteCount; i++)
        writer.Put(0x5a, 8);
}

void PutEndElement(BitWriter &writer) {
    writer.Put(kEnd, 3);
    writer.AlignToByte();
}

AlacConfig MakeConfig(uint32_t framesPerPacket, uint32_t channelCount, uint32_t sampleBits) {
    AlacConfig config;
    memset(&config, 0, sizeof(config));
    config.framesPerPacket = framesPerPacket;
    config.sampleBits = (uint8_t)sampleBits;
    config.riceMultiplier = 40;
    config.riceInitialHistory = 10;
    config.riceKLimit = 14;
    config.channelCount = (uint8_t)channelCount;
    config.sampleRate = 44100;
    return config;
}

std::vector<uint8_t> CookieRecord(const AlacConfig &config) {
    std::vector<uint8_t> record(24, 0);
    // Most significant byte first: 44100 becomes 00 00 ac 44.
    auto put32 = [&](size_t at, uint32_t v) {
        record[at] = (uint8_t)(v >> 24);
        record[at + 1] = (uint8_t)(v >> 16);
        record[at + 2] = (uint8_t)(v >> 8);
        record[at + 3] = (uint8_t)v;
    };
    put32(0, config.framesPerPacket);
    record[4] = config.formatVersion;
    record[5] = config.sampleBits;
    record[6] = config.riceMultiplier;
    record[7] = config.riceInitialHistory;
    record[8] = config.riceKLimit;
    record[9] = config.channelCount;
    record[10] = (uint8_t)(config.maxRun >> 8);
    record[11] = (uint8_t)config.maxRun;
    put32(12, config.maxPacketBytes);
    put32(16, config.avgBitRate);
    put32(20, config.sampleRate);
    return record;
}

ScopedDecoder::ScopedDecoder(const AlacConfig &config) {
    AlacDecoderReset(&decoder);
    std::vector<uint8_t> record = CookieRecord(config);
    AlacDecoderConfigure(&decoder, record.data(), (uint32_t)record.size());
}

ScopedDecoder::~ScopedDecoder() {
    AlacDecoderRelease(&decoder);
}

PacketBuffer::PacketBuffer(const std::vector<uint8_t> &bytes, uint8_t spareFill)
    : PacketBuffer(bytes.data(), (uint32_t)bytes.size(), spareFill) {}

PacketBuffer::PacketBuffer(const uint8_t *bytes, uint32_t size, uint8_t spareFill) : length(size) {
    data = (uint8_t *)malloc((size_t)size + kPacketSpareBytes);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (size) memcpy(data, bytes, size);
    memset(data + size, spareFill, kPacketSpareBytes);
}

PacketBuffer::~PacketBuffer() {
    free(data);
}
