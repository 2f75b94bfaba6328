// Magic cookie parsing, the decoder's work buffers and the choice of its routines.
#include "decoder/alac_decoder.h"

#include "decoder/bit_reader.h"
#include "decoder/channel_payload.h"
#include "decoder/fused_channel.h"
#include "decoder/pcm_writer.h"
#include "decoder/predictor.h"

#include <stdlib.h>
#include <string.h>

// Turns a magic cookie into a decoder ready for packets: a checked configuration, three work
// buffers and one set of routines. Reset overwrites the buffer pointers without freeing them, so
// it comes first on a new record and after a release on a used one. Configuration relies on those
// pointers being null or owned, because it releases them before allocating.
void AlacDecoderReset(AlacDecoder *decoder) {
    memset(&decoder->config, 0, sizeof(decoder->config));
    decoder->bufferU = nullptr;
    decoder->bufferV = nullptr;
    decoder->residualBuffer = nullptr;
    decoder->lowBitsBuffer = nullptr;
    AlacDecoderUseVectorUnits(decoder, VectorUnitsNone);
}

void AlacDecoderUseVectorUnits(AlacDecoder *decoder, AlacVectorUnits units) {
    decoder->vectorUnits = units;
    decoder->routines.unpredict = UnpredictChannelFor(units);
    decoder->routines.decodeFused = DecodeChannelFusedFor(units);
    decoder->routines.readLowBits = LowBitsReaderFor(units);
    decoder->routines.writeShorts = ElementWriterFor(units, false);
    decoder->routines.writeFloats = ElementWriterFor(units, true);
}

int AlacDecoderConfigure(AlacDecoder *decoder, const uint8_t *cookie, uint32_t size) {
    if (decoder == nullptr || cookie == nullptr) return AlacStatusInvalid;
    if (size < 12) return AlacStatusInvalid;
    // A type tag sits at bytes 4 to 7 of its 12-byte header, hence the size test before each
    // comparison. A 48-byte cookie with both headers shrinks to 36, then to the 24 bytes of the
    // record.
    if (memcmp(cookie + 4, "frma", 4) == 0) {
        cookie += 12;
        size -= 12;
    }
    if (size < 12) return AlacStatusInvalid;
    if (memcmp(cookie + 4, "alac", 4) == 0) {
        cookie += 12;
        size -= 12;
    }
    if (size < 24) return AlacStatusInvalid;

    AlacConfig config;
    config.framesPerPacket = LoadBigEndian32(cookie);
    config.formatVersion = cookie[4];
    config.sampleBits = cookie[5];
    config.riceMultiplier = cookie[6];
    config.riceInitialHistory = cookie[7];
    config.riceKLimit = cookie[8];
    config.channelCount = cookie[9];
    config.maxRun = (uint16_t)((cookie[10] << 8) | cookie[11]);
    config.maxPacketBytes = LoadBigEndian32(cookie + 12);
    config.avgBitRate = LoadBigEndian32(cookie + 16);
    config.sampleRate = LoadBigEndian32(cookie + 20);
    // The fields are checked in a local copy, so a refusal up to here leaves an earlier
    // configuration and its buffers usable.
    if (config.framesPerPacket == 0 || config.framesPerPacket > kMaxFramesPerPacket)
        return AlacStatusInvalid;
    if (config.channelCount == 0 || config.channelCount > 8) return AlacStatusInvalid;
    if (config.sampleRate == 0) return AlacStatusInvalid;

    // A second configuration must not leak the buffers of the first, nor keep
    // them beside a new frame length when its version is refused.
    AlacDecoderRelease(decoder);
    decoder->config = config;
    AlacDecoderUseVectorUnits(decoder, DetectVectorUnits());
    if (config.formatVersion != 0) return AlacStatusInvalid;

    // calloc multiplies in size_t (64 bits here) and fails rather than wrap.
    size_t entries = config.framesPerPacket;
    decoder->bufferU = (int32_t *)calloc(entries, sizeof(int32_t));
    decoder->bufferV = (int32_t *)calloc(entries, sizeof(int32_t));
    decoder->residualBuffer = (int32_t *)calloc(entries, sizeof(int32_t));
    // Low bits may overwrite the residuals because the payload decoder unpacks them after the last
    // channel's prediction. A pair of 4096 frames needs 8192 two-byte values, exactly the 16384
    // bytes of 4096 residuals.
    decoder->lowBitsBuffer = (uint16_t *)decoder->residualBuffer;
    // Buffers that were obtained stay set after a failure, for AlacDecoderRelease to free.
    if (decoder->bufferU == nullptr || decoder->bufferV == nullptr ||
        decoder->residualBuffer == nullptr)
        return AlacStatusNoMemory;
    return AlacStatusOk;
}

void AlacDecoderRelease(AlacDecoder *decoder) {
    if (decoder == nullptr) return;
    free(decoder->bufferU);
    free(decoder->bufferV);
    free(decoder->residualBuffer);
    // Cleared pointers make a repeated release harmless; the configuration and routines stay.
    decoder->bufferU = nullptr;
    decoder->bufferV = nullptr;
    decoder->residualBuffer = nullptr;
    decoder->lowBitsBuffer = nullptr;
}
