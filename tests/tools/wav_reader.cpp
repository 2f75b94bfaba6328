/*
 * Parses a WAV file held in memory into a WavFile, and turns raw little-endian sample bytes into
 * typed vectors. ParseWav checks the outer header, then walks the chunks in file order and returns
 * at the first problem with a message in error. ok turns true only when the walk has met both a
 * fmt and a data chunk, so after a failure the other fields may be partly filled. The bytes it
 * leaves in data can then be passed to AsInt16 or AsFloat.
 */
#include "tools/wav_reader.h"

#include <string.h>

#include <algorithm>

namespace {

uint16_t Get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t *p) {
    // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 as an int would
    // reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t *p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

} // namespace

WavFile ParseWav(const std::vector<uint8_t> &bytes, bool headerOnly) {
    WavFile wav;
    const uint8_t *p = bytes.data();
    if (bytes.size() < 12 || (memcmp(p, "RIFF", 4) != 0 && memcmp(p, "RF64", 4) != 0) ||
        memcmp(p + 8, "WAVE", 4) != 0) {
        wav.error = "not a RIFF or RF64 WAVE file";
        return wav;
    }
    wav.rf64 = memcmp(p, "RF64", 4) == 0;
    wav.riffSize = Get32(p + 4);
    if (wav.rf64) {
        // 12 header bytes, 8 for the chunk's id and size and 28 of its body make 48, so the reads
        // below, which end at offset 44, stay inside.
        if (bytes.size() < 48 || memcmp(p + 12, "ds64", 4) != 0 || Get32(p + 16) < 28) {
            wav.error = "RF64 without a ds64 chunk first";
            return wav;
        }
        if (wav.riffSize != 0xffffffffu) {
            wav.error = "RF64 whose RIFF size is not all ones";
            return wav;
        }
        wav.riffSize64 = Get64(p + 20);
        wav.dataSize64 = Get64(p + 28);
        wav.sampleCount64 = Get64(p + 36);
    } else {
        wav.riffSize64 = wav.riffSize;
    }
    // The RIFF size leaves out the first 8 bytes: a file of 48 bytes must state 40. With
    // headerOnly the stated size may exceed the bytes at hand but not fall short of them.
    if (headerOnly ? wav.riffSize64 + 8 < bytes.size() : wav.riffSize64 + 8 != bytes.size()) {
        wav.error = "RIFF size " + std::to_string(wav.riffSize64) + " but the file has " +
                    std::to_string(bytes.size()) + " bytes";
        return wav;
    }
    bool haveFmt = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t *chunk = p + at;
        uint64_t size = Get32(chunk + 4);
        const bool data = memcmp(chunk, "data", 4) == 0;
        if (data && wav.rf64) {
            if (size != 0xffffffffu) {
                wav.error = "RF64 data chunk whose size is not all ones";
                return wav;
            }
            size = wav.dataSize64;
        }
        // Written as a subtraction because at + 8 + size could wrap for a 64-bit size; the loop
        // condition keeps the right side from going below zero.
        if (size > bytes.size() - at - 8 && !(data && headerOnly)) {
            wav.error = "a chunk runs past the end of the file";
            return wav;
        }
        const uint8_t *body = chunk + 8;
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            haveFmt = true;
            wav.fmtSize = static_cast<uint32_t>(size);
            wav.formatTag = Get16(body);
            wav.channels = Get16(body + 2);
            wav.sampleRate = Get32(body + 4);
            wav.byteRate = Get32(body + 8);
            wav.blockAlign = Get16(body + 12);
            wav.bitsPerSample = Get16(body + 14);
            if (wav.formatTag == 0xfffe) {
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
        } else if (memcmp(chunk, "LIST", 4) == 0 && size >= 4 && memcmp(body, "INFO", 4) == 0) {
            wav.hasList = true;
            size_t entry = 4;
            while (entry + 8 <= size) {
                const uint32_t length = Get32(body + entry + 4);
                if (length > size - entry - 8) {
                    wav.error = "a LIST/INFO entry runs past its chunk";
                    return wav;
                }
                const char *text = reinterpret_cast<const char *>(body + entry + 8);
                if (length == 0 || text[length - 1] != '\0') {
                    wav.error = "a LIST/INFO text without its NUL";
                    return wav;
                }
                wav.info[std::string(reinterpret_cast<const char *>(body + entry), 4)] =
                    std::string(text, length - 1);
                // The pad byte after an odd length is not counted in length: a 5-byte text moves
                // entry by 8 + 5 + 1 = 14.
                entry += 8 + length + (length & 1);
            }
        } else if (data) {
            haveData = true;
            wav.dataSize = Get32(chunk + 4);
            wav.dataSize64 = size;
            // With headerOnly the chunk may reach past the bytes, so only those present are
            // copied, while dataSize64 keeps the full size.
            const size_t have =
                static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - at - 8));
            wav.data.assign(body, body + have);
            if (headerOnly) break;
        }
        at += static_cast<size_t>(8 + size + (size & 1));
    }
    if (!haveFmt || !haveData) {
        wav.error = haveFmt ? "no data chunk" : "no fmt chunk";
        return wav;
    }
    wav.ok = true;
    return wav;
}

std::vector<int16_t> AsInt16(const std::vector<uint8_t> &bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(Get16(&bytes[2 * i]));
    return out;
}

std::vector<float> AsFloat(const std::vector<uint8_t> &bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = Get32(&bytes[4 * i]);
        // Copies the bit pattern; a cast of the pointer would break the aliasing rules.
        memcpy(&out[i], &bits, 4);
    }
    return out;
}

std::vector<uint8_t> AsBytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}
