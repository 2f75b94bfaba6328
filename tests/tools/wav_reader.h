// Reads back the WAV files that zelkalac writes, checking their RIFF structure.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct WavFile {
    bool ok = false; // the RIFF structure is sound; error says why not
    std::string error;
    uint32_t riffSize = 0;  // the RIFF chunk's size field
    uint16_t formatTag = 0; // 1 PCM, 3 IEEE float, 0xfffe extensible
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t fmtSize = 0;     // the fmt chunk's size: 16, 18 or 40
    uint16_t validBits = 0;   // extensible only
    uint32_t channelMask = 0; // extensible only
    uint16_t subFormat = 0;   // extensible only: first two bytes of the sub-format GUID
    bool guidTailOk = false;  // extensible only: the rest of the GUID is the standard one
    bool hasFact = false;
    uint32_t factFrames = 0;
    uint32_t dataSize = 0;
    std::vector<uint8_t> data; // the samples
    // RF64 (EBU Tech 3306): the 64-bit sizes of the ds64 chunk.
    bool rf64 = false;
    uint64_t riffSize64 = 0;
    uint64_t dataSize64 = 0; // also set for RIFF files: dataSize
    uint64_t sampleCount64 = 0;
    std::map<std::string, std::string> info; // LIST/INFO entries: id -> text (without its NUL)
    bool hasList = false;
};

// headerOnly: bytes are the file's start; the data chunk may run past their
// end (its size is checked against the RIFF size instead).
WavFile ParseWav(const std::vector<uint8_t> &bytes, bool headerOnly = false);

// Little-endian samples of a byte block.
std::vector<int16_t> AsInt16(const std::vector<uint8_t> &bytes);
std::vector<float> AsFloat(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> AsBytes(const std::string &text);
