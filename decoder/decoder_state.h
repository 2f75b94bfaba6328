// The decoder's record: its configuration, work buffers and the routines
// chosen for the processor once, when it is configured.
#pragma once

#include "decoder/vector_units.h"

#include <stdint.h>

struct AlacDecoder;
struct BitReader;
struct ChannelHeader;
struct OutputFormat;
struct RiceParams;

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
    uint32_t maxPacketBytes;    // stored, unused: the largest packet in bytes
    uint32_t avgBitRate;        // stored, unused: bits per second
    uint32_t sampleRate;        // frames per second (each channel's samples); never 0
};

// The forms of the decoder's fast routines, chosen once for the vector units
// (AlacDecoderUseVectorUnits) so that no call below the packet asks again.
// Every choice gives the same outputs.

// A channel's prediction over its residuals (predictor.h, UnpredictChannelFor).
typedef void (*UnpredictRoutine)(const int32_t *residuals, int32_t *output, int32_t count,
                                 int16_t *coefficients, uint32_t predictorOrder,
                                 uint32_t channelBits, uint32_t denominatorShift);
// A channel's residuals and prediction in one loop (fused_channel.h,
// DecodeChannelFusedFor).
typedef int (*FusedChannelRoutine)(const RiceParams *params, BitReader *reader,
                                   ChannelHeader *header, int32_t *samples, uint32_t count,
                                   uint32_t width);
// The shifted-out low bits of an element (channel_payload.h, LowBitsReaderFor).
typedef void (*LowBitsRoutine)(const BitReader *cursor, uint16_t *lowBits, uint32_t entries,
                               uint32_t width);
// An element from the work buffers into the output (pcm_writer.h, ElementWriterFor).
typedef void (*ElementWriter)(const AlacDecoder *decoder, void *output, uint32_t c,
                              uint32_t channels, uint32_t count, uint32_t lowShift,
                              uint32_t mixShift, int32_t mixWeight, const OutputFormat &format);

struct AlacRoutines {
    UnpredictRoutine unpredict;      // never null once reset
    FusedChannelRoutine decodeFused; // null without vector units: residuals, then prediction
    LowBitsRoutine readLowBits;      // never null once reset
    ElementWriter writeShorts;       // 16-bit output; never null once reset
    ElementWriter writeFloats;       // float output; never null once reset
};

struct AlacDecoder {
    AlacConfig config;
    int32_t *bufferU;            // framesPerPacket entries: single channel or first of a pair
    int32_t *bufferV;            // framesPerPacket entries: second channel of a pair
    int32_t *residualBuffer;     // framesPerPacket entries: residuals of one channel
    uint16_t *lowBitsBuffer;     // residualBuffer seen as 2 x framesPerPacket u16; not owned
    AlacVectorUnits vectorUnits; // the units the routines were chosen for
    AlacRoutines routines;       // the fast routines' forms for vectorUnits
};
