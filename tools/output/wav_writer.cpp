#include "tools/output/wav_writer.h"

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
const uint16_t kFormatExtensible = 0xfffe;

// The tail shared by the KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT GUIDs; the
// first two bytes are the format tag.
const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

const uint32_t kMasks[9] = {0, 0, 0, 0x007, 0x107, 0x037, 0x03f, 0x13f, 0x0ff};

// The body of the ds64 chunk: RIFF size, data size, sample count (64 bits
// each) and an empty table of further sizes.
const uint32_t kDs64Body = 28;

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

void Put64(std::vector<uint8_t> &out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

void PutTag(std::vector<uint8_t> &out, const char *tag) {
    out.insert(out.end(), tag, tag + 4);
}

bool Extensible(const WavFormat &format) {
    return format.channels > 2;
}

bool IsFloat(const WavFormat &format) {
    return format.sample == SampleFormat::F32;
}

uint32_t FmtBody(const WavFormat &format) {
    return Extensible(format) ? 40 : (IsFloat(format) ? 18 : 16);
}

// Bytes of the LIST chunk's body ("INFO" and its entries); 0 without tags.
uint32_t ListBody(const std::vector<WavInfoTag> &tags) {
    if (tags.empty()) return 0;
    uint64_t size = 4;
    for (const WavInfoTag &tag : tags) {
        const uint64_t text = tag.text.size() + 1;
        size += 8 + text + (text & 1);
    }
    return static_cast<uint32_t>(size); // a few short texts (tools/tags/file_tags.h bounds them)
}

// Bytes of the "id3 " chunk, its pad byte included; 0 without one. The
// tag's size is bounded by the tag reader (a few covers of at most 64 MiB).
uint32_t Id3Chunk(const std::vector<uint8_t> &id3) {
    if (id3.empty()) return 0;
    return static_cast<uint32_t>(8 + id3.size() + (id3.size() & 1));
}

// Bytes of the header before the samples.
uint32_t HeaderBytes(const WavFormat &format, const std::vector<WavInfoTag> &tags, bool rf64,
                     const std::vector<uint8_t> &id3) {
    const uint32_t ds64 = rf64 ? 8 + kDs64Body : 0;
    const uint32_t fact = IsFloat(format) ? 12 : 0;
    const uint32_t list = tags.empty() ? 0 : 8 + ListBody(tags);
    return 12 + ds64 + 8 + FmtBody(format) + fact + list + Id3Chunk(id3) + 8;
}

} // namespace

uint32_t WavChannelMask(uint32_t channels) {
    return channels < 9 ? kMasks[channels] : 0;
}

uint64_t WavMaxDataBytes(const WavFormat &format, const std::vector<WavInfoTag> &tags,
                         const std::vector<uint8_t> &id3) {
    uint64_t room = 0xffffffffull - (HeaderBytes(format, tags, false, id3) - 8);
    return room - room % WavBytesPerFrame(format);
}

std::vector<uint8_t> WavHeader(const WavFormat &format, const std::vector<WavInfoTag> &tags,
                               uint64_t dataBytes, bool rf64, const std::vector<uint8_t> &id3) {
    const uint32_t bytesPerSample = WavBytesPerSample(format);
    const uint32_t blockAlign = WavBytesPerFrame(format);
    const uint32_t headerBytes = HeaderBytes(format, tags, rf64, id3);
    const uint64_t riffSize = headerBytes - 8 + dataBytes;
    const uint64_t frames = dataBytes / blockAlign;
    // In RF64 every 32-bit size says "see ds64".
    auto size32 = [rf64](uint64_t value) {
        return rf64 || value > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(value);
    };
    std::vector<uint8_t> out;
    out.reserve(headerBytes);

    PutTag(out, rf64 ? "RF64" : "RIFF");
    Put32(out, size32(riffSize));
    PutTag(out, "WAVE");
    if (rf64) {
        PutTag(out, "ds64");
        Put32(out, kDs64Body);
        Put64(out, riffSize);
        Put64(out, dataBytes);
        Put64(out, frames);
        Put32(out, 0); // no table of other chunks' sizes
    }

    PutTag(out, "fmt ");
    const uint16_t tag = Extensible(format) ? kFormatExtensible
                         : IsFloat(format)  ? kFormatFloat
                                            : kFormatPcm;
    Put32(out, FmtBody(format));
    Put16(out, tag);
    Put16(out, format.channels);
    Put32(out, format.sampleRate);
    const uint64_t byteRate = static_cast<uint64_t>(format.sampleRate) * blockAlign;
    Put32(out, byteRate > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(byteRate));
    Put16(out, blockAlign);
    Put16(out, bytesPerSample * 8);
    if (Extensible(format)) {
        Put16(out, 22);                 // extension size
        Put16(out, bytesPerSample * 8); // valid bits per sample
        Put32(out, WavChannelMask(format.channels));
        Put16(out, IsFloat(format) ? kFormatFloat : kFormatPcm);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (IsFloat(format)) {
        Put16(out, 0); // extension size
    }

    if (IsFloat(format)) {
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, size32(frames));
    }

    if (!tags.empty()) {
        PutTag(out, "LIST");
        Put32(out, ListBody(tags));
        PutTag(out, "INFO");
        for (const WavInfoTag &entry : tags) {
            const uint32_t text = static_cast<uint32_t>(entry.text.size() + 1);
            PutTag(out, entry.id.c_str());
            Put32(out, text);
            out.insert(out.end(), entry.text.begin(), entry.text.end());
            out.push_back(0);
            if (text & 1) out.push_back(0);
        }
    }

    if (!id3.empty()) {
        PutTag(out, "id3 ");
        Put32(out, static_cast<uint32_t>(id3.size()));
        out.insert(out.end(), id3.begin(), id3.end());
        if (id3.size() & 1) out.push_back(0);
    }

    PutTag(out, "data");
    Put32(out, size32(dataBytes));
    return out;
}
