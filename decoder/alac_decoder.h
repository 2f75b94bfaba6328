// Decoder configuration (the magic cookie) and the decoder object.
#pragma once

#include "decoder/vector_units.h"

#include <stdint.h>

// Largest framesPerPacket accepted from a cookie. Encoders write 4096; the
// cookie's field is 32 bits wide and sizes three work buffers (and the
// stream's PCM buffer), so without a limit a few hostile bytes ask for
// gigabytes. 2^20 leaves 256 times the usual length.
enum : uint32_t { kMaxFramesPerPacket = 1u << 20 };

enum : int {
    AlacStatusOk = 0,
    AlacStatusInvalid = -50,
    AlacStatusNoMemory = -108,
};

// The cookie's 24-byte configuration record in host byte order, its fields
// named as the ALAC magic cookie's public description names them.
struct AlacConfig {
    uint32_t framesPerPacket;   // frames (samples per channel) in a full packet; never 0
    uint8_t formatVersion;      // 0
    uint8_t sampleBits;         // bits per sample of the audio
    uint8_t riceMultiplier;     // base of the history multiplier
    uint8_t riceInitialHistory; // starting history of the entropy decoder
    uint8_t riceKLimit;         // upper limit of the Rice parameter k
    uint8_t channelCount;       // 1..8
    uint16_t maxRun;            // stored, unused
    uint32_t maxPacketBytes;    // stored, unused: the largest packet in bytes, or 0
    uint32_t avgBitRate;        // stored, unused: bits per second
    uint32_t sampleRate;        // samples per second; never 0
};

struct AlacDecoder {
    AlacConfig config;
    int32_t *bufferU;            // framesPerPacket entries: single channel or first of a pair
    int32_t *bufferV;            // framesPerPacket entries: second channel of a pair
    int32_t *residualBuffer;     // framesPerPacket entries: residuals of one channel
    uint16_t *lowBitsBuffer;     // residualBuffer seen as 2 x framesPerPacket u16; not owned
    AlacVectorUnits vectorUnits; // what the fast loops may use; the processor's, from configuration
};

void AlacDecoderReset(AlacDecoder *decoder);
// Reads the cookie (an optional "frma" atom, an optional "alac" atom header,
// then the 24-byte record) and allocates the three work buffers. The decoder
// must have been reset; buffers of an earlier configuration are freed first.
// 0, -50 for a cookie that is too short or a refused field, -108.
int AlacDecoderConfigure(AlacDecoder *decoder, const uint8_t *cookie, uint32_t size);
// Frees the buffers that are set; accepts a partly configured decoder.
void AlacDecoderRelease(AlacDecoder *decoder);
