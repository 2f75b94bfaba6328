// What info prints about a stream, gathered through the host's queries, and
// its two printed forms.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>

struct StreamFacts {
    uint32_t sampleRate = 0;    // frames per second
    uint32_t channels = 0;      // 1 to 8
    uint32_t sourceBits = 0;    // bit depth of the ALAC audio
    uint32_t typeCode = 0;      // the host's format type code (0x10e00 for ALAC)
    uint32_t bytesPerFrame = 0; // of the decoded output: channels x 2, or x 4 for float
    uint64_t decodedBytes = 0;  // the stream's length in decoded bytes
    uint64_t frames = 0;        // decodedBytes / bytesPerFrame
    double seconds = 0;         // frames / sampleRate
    bool haveBitRate = false;   // the stream answered the bit-rate attribute
    float kbps = 0;             // average bit rate of the file's audio, kilobits per second
};

// Asks the stream. On failure reports one line naming subject and returns false.
bool GatherStreamFacts(uint32_t handle, bool floatOutput, const std::string &subject,
                       StreamFacts &facts);

// The name of the ALAC layout of the channel count: "mono", "stereo", "3.0",
// "4.0", "5.0", "5.1", "6.1", "7.1 (wide)".
const char *ChannelLayoutName(uint32_t channels);

// Bytes of the samples decode writes by default (the source's depth; with a
// float stream, f32): what info calls the decoded bytes.
uint64_t WrittenBytes(const StreamFacts &facts);

void PrintFactsText(FILE *out, const StreamFacts &facts);
// The object's members, without the braces (the file's facts come before,
// the tags may follow).
void PrintFactsJson(FILE *out, const StreamFacts &facts);
