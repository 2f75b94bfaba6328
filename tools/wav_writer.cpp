/*
 * Builds the bytes that precede the samples in a WAV file, appending little-endian fields to a
 * vector. The channel count and sample type choose between plain PCM, float and extensible
 * layouts. HeaderBytes computes the length that WavHeader then emits, and the RIFF size and the
 * data limit both derive from it, so the two must change together. WavHeader narrows dataBytes to
 * 32 bits, so the WavMaxDataBytes limit has to be applied first.
 */
#include "tools/wav_writer.h"

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
const uint16_t kFormatExtensible = 0xfffe;

// The tail shared by the KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT GUIDs; the
// first two bytes are the format tag.
const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Indexed by channel count; entries 0 to 2 carry no mask.
const uint32_t kMasks[9] = {0, 0, 0, 0x007, 0x107, 0x037, 0x03f, 0x13f, 0x0ff};

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

void PutTag(std::vector<uint8_t> &out, const char *tag) {
    out.insert(out.end(), tag, tag + 4);
}

bool Extensible(const WavFormat &format) {
    return format.channels > 2;
}

// Bytes of the header before the samples.
uint32_t HeaderBytes(const WavFormat &format) {
    // Sums RIFF header, fmt chunk, optional fact chunk and data chunk header: 44 for stereo PCM,
    // 58 for stereo float.
    uint32_t fmtBody = Extensible(format) ? 40 : (format.floatSamples ? 18 : 16);
    uint32_t fact = format.floatSamples ? 12 : 0;
    return 12 + 8 + fmtBody + fact + 8;
}

} // namespace

uint32_t WavChannelMask(uint32_t channels) {
    return channels < 9 ? kMasks[channels] : 0;
}

uint64_t WavMaxDataBytes(const WavFormat &format) {
    // The RIFF size leaves out its own first 8 bytes. Stereo 16-bit has 4294967295 - 36 =
    // 4294967259 bytes of room, cut to 4294967256 for whole 4-byte frames. The channel count must
    // not be 0, as the frame size is the divisor.
    uint64_t room = 0xffffffffull - (HeaderBytes(format) - 8);
    return room - room % WavBytesPerFrame(format);
}

std::vector<uint8_t> WavHeader(const WavFormat &format, uint64_t dataBytes) {
    const uint32_t bytesPerSample = WavBytesPerSample(format);
    const uint32_t blockAlign = WavBytesPerFrame(format);
    const uint32_t data = static_cast<uint32_t>(dataBytes);
    std::vector<uint8_t> out;
    out.reserve(HeaderBytes(format));

    PutTag(out, "RIFF");
    Put32(out, HeaderBytes(format) - 8 + data);
    PutTag(out, "WAVE");

    PutTag(out, "fmt ");
    const uint16_t tag = Extensible(format)    ? kFormatExtensible
                         : format.floatSamples ? kFormatFloat
                                               : kFormatPcm;
    Put32(out, Extensible(format) ? 40 : (format.floatSamples ? 18 : 16));
    Put16(out, tag);
    Put16(out, format.channels);
    Put32(out, format.sampleRate);
    // Multiplied in 64 bits so that a large product is capped below instead of wrapping.
    const uint64_t byteRate = static_cast<uint64_t>(format.sampleRate) * blockAlign;
    Put32(out, byteRate > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(byteRate));
    Put16(out, blockAlign);
    Put16(out, bytesPerSample * 8);
    if (Extensible(format)) {
        Put16(out, 22);                 // extension size
        Put16(out, bytesPerSample * 8); // valid bits per sample
        Put32(out, WavChannelMask(format.channels));
        // The outer tag says extensible, so the real sample type goes here, as the first two bytes
        // of the GUID.
        Put16(out, format.floatSamples ? kFormatFloat : kFormatPcm);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (format.floatSamples) {
        Put16(out, 0); // extension size
    }

    if (format.floatSamples) {
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, data / blockAlign); // frames
    }

    PutTag(out, "data");
    Put32(out, data);
    return out;
}
