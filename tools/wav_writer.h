// WAV (RIFF) headers for the decoded audio, and the channel masks they carry.
//
// 1 and 2 channels: WAVE_FORMAT_PCM (16-bit) or WAVE_FORMAT_IEEE_FLOAT (32-bit).
// 3 to 8 channels: WAVE_FORMAT_EXTENSIBLE with these speaker masks, which are
// the ALAC format's own layouts:
//   3  FL FR FC                         0x007
//   4  FL FR FC BC                      0x107
//   5  FL FR FC BL BR                   0x037
//   6  FL FR FC LFE BL BR       (5.1)   0x03F
//   7  FL FR FC LFE BL BR BC    (6.1)   0x13F
//   8  FL FR FC LFE BL BR FLC FRC (7.1) 0x0FF
// The samples are written in the masks' order (left, right, centre, LFE,
// surrounds); tools/channel_map.h puts the stream's order into it. Float
// files carry a "fact" chunk.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

struct WavFormat {
    uint32_t sampleRate; // frames per second
    uint32_t channels;   // 1 to 8
    bool floatSamples;   // 32-bit IEEE float instead of 16-bit signed
};

inline uint32_t WavBytesPerSample(const WavFormat &format) {
    return format.floatSamples ? 4 : 2;
}
inline uint32_t WavBytesPerFrame(const WavFormat &format) {
    return format.channels * WavBytesPerSample(format);
}

// Speaker mask written for the channel count; 0 for 1 and 2 channels.
uint32_t WavChannelMask(uint32_t channels);

// The complete header for dataBytes bytes of samples. dataBytes must not
// exceed WavMaxDataBytes.
std::vector<uint8_t> WavHeader(const WavFormat &format, uint64_t dataBytes);

// The largest data size whose sizes fit the 32-bit RIFF fields, in whole frames.
uint64_t WavMaxDataBytes(const WavFormat &format);
