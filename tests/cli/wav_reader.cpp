/*
 * Parses a complete WAV file held in memory and turns its sample bytes into numbers. ParseWav
 * checks the RIFF header, then walks the chunks in file order, copying format fields and sample
 * data into a WavFile. The first problem stops it with a message in error, and ok is set only at
 * the very end, so fields may be partly filled when it is not.
 */
#include "cli/wav_reader.h"

#include <string.h>

namespace {

uint16_t Get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t *p) {
    // Each byte is widened before shifting, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

} // namespace

WavFile ParseWav(const std::vector<uint8_t> &bytes) {
    WavFile wav;
    const uint8_t *p = bytes.data();
    if (bytes.size() < 12 || memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0) {
        wav.error = "not a RIFF WAVE file";
        return wav;
    }
    wav.riffSize = Get32(p + 4);
    // Widened to 64 bits because a size of 0xffffffff plus 8 would wrap to 7.
    if (static_cast<uint64_t>(wav.riffSize) + 8 != bytes.size()) {
        wav.error = "RIFF size " + std::to_string(wav.riffSize) + " but the file has " +
                    std::to_string(bytes.size()) + " bytes";
        return wav;
    }
    bool haveFmt = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t *chunk = p + at;
        uint32_t size = Get32(chunk + 4);
        // The loop condition guarantees 8 bytes from here, so the subtraction cannot wrap.
        if (size > bytes.size() - at - 8) {
            wav.error = "a chunk runs past the end of the file";
            return wav;
        }
        const uint8_t *body = chunk + 8;
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            haveFmt = true;
            wav.fmtSize = size;
            wav.formatTag = Get16(body);
            wav.channels = Get16(body + 2);
            wav.sampleRate = Get32(body + 4);
            wav.byteRate = Get32(body + 8);
            wav.blockAlign = Get16(body + 12);
            wav.bitsPerSample = Get16(body + 14);
            if (wav.formatTag == 0xfffe) {
                // 40 is the 16 basic bytes, the 2-byte extension length and the 22-byte extension.
                if (size < 40 || Get16(body + 16) != 22) {
                    wav.error = "extensible fmt chunk without its 22-byte extension";
                    return wav;
                }
                wav.validBits = Get16(body + 18);
                wav.channelMask = Get32(body + 20);
                wav.subFormat = Get16(body + 24);
                wav.guidTailOk = memcmp(body + 26, kGuidTail, sizeof kGuidTail) == 0;
            }
        } else if (memcmp(chunk, "fact", 4) == 0 && size >= 4) {
            wav.hasFact = true;
            wav.factFrames = Get32(body);
        } else if (memcmp(chunk, "data", 4) == 0) {
            haveData = true;
            wav.dataSize = size;
            wav.data.assign(body, body + size);
        }
        // Chunks are padded to even length: a size of 5 advances 14 bytes.
        at += 8 + size + (size & 1);
    }
    if (!haveFmt || !haveData) {
        // With both chunks absent, the missing fmt is the one reported.
        wav.error = haveFmt ? "no data chunk" : "no fmt chunk";
        return wav;
    }
    wav.ok = true;
    return wav;
}

std::vector<int16_t> AsInt16(const std::vector<uint8_t> &bytes) {
    // Division drops an incomplete last sample, so 5 bytes give 2 values.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(Get16(&bytes[2 * i]));
    return out;
}

std::vector<float> AsFloat(const std::vector<uint8_t> &bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = Get32(&bytes[4 * i]);
        memcpy(&out[i], &bits, 4);
    }
    return out;
}

std::vector<uint8_t> AsBytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}
