// WAV headers for the decoded audio, and the channel masks they carry.
//
// 1 and 2 channels: WAVE_FORMAT_PCM (16-, 24- or 32-bit integers) or
// WAVE_FORMAT_IEEE_FLOAT (32-bit). 3 to 8 channels: WAVE_FORMAT_EXTENSIBLE
// with these speaker masks, which are the ALAC format's own layouts:
//   3  FL FR FC                         0x007
//   4  FL FR FC BC                      0x107
//   5  FL FR FC BL BR                   0x037
//   6  FL FR FC LFE BL BR       (5.1)   0x03F
//   7  FL FR FC LFE BL BR BC    (6.1)   0x13F
//   8  FL FR FC LFE BL BR FLC FRC (7.1) 0x0FF
// The samples are written in the masks' order (left, right, centre, LFE,
// surrounds); tools/output/channel_map.h puts the stream's order into it. Float
// files carry a "fact" chunk. Tags go into a LIST/INFO chunk before the data,
// and all of them (with the covers) into an "id3 " chunk, an ID3v2.4 tag, after it.
//
// A file whose sizes do not fit the 32-bit RIFF fields is RF64 (EBU Tech
// 3306): "RF64" instead of "RIFF", the 32-bit sizes all ones, and the real
// sizes in a "ds64" chunk right after "WAVE".
#pragma once

#include "tools/output/sample_format.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct WavFormat {
    uint32_t sampleRate; // frames per second
    uint32_t channels;   // 1 to 8
    SampleFormat sample; // S16, S24, S32 or F32
};

// One entry of the LIST/INFO chunk: a four-letter id ("INAM") and its text.
struct WavInfoTag {
    std::string id;   // exactly four characters
    std::string text; // without NUL bytes; written NUL-terminated
};

inline uint32_t WavBytesPerSample(const WavFormat &format) {
    return SampleFormatBytes(format.sample);
}
inline uint32_t WavBytesPerFrame(const WavFormat &format) {
    return format.channels * WavBytesPerSample(format);
}

// Speaker mask written for the channel count; 0 for 1 and 2 channels.
uint32_t WavChannelMask(uint32_t channels);

// The complete header for dataBytes bytes of samples: RIFF when rf64 is
// false (dataBytes must not exceed WavMaxDataBytes), RF64 otherwise. The
// header's length depends on the format, the tags and rf64 only.
// id3, when not empty, is the body of the "id3 " chunk.
std::vector<uint8_t> WavHeader(const WavFormat &format, const std::vector<WavInfoTag> &tags,
                               uint64_t dataBytes, bool rf64, const std::vector<uint8_t> &id3 = {});

// The largest data size whose sizes fit the 32-bit RIFF fields, in whole
// frames; beyond it the file must be RF64.
uint64_t WavMaxDataBytes(const WavFormat &format, const std::vector<WavInfoTag> &tags,
                         const std::vector<uint8_t> &id3 = {});
