// Compressed payload of one channel element: mix parameters, predictor headers,
// residuals, prediction and the shifted-out low-order bits.
#include "decoder/channel_payload.h"

#include "decoder/channel_header.h"
#include "decoder/fused_channel.h"
#include "decoder/predictor.h"
#include "decoder/rice_decoder.h"

namespace {

// The shifted-out low bits, width (8 or 16) bits per value, entries values in
// stream order. Each value is whole bytes of the stream seen through the
// cursor's bit offset, so it is put together from the bytes themselves, a loop
// the compiler turns into vector code. The value after the last one starts
// inside the data (the caller has checked that the residuals start there), so
// the byte read beyond the last value's own bytes is data too.
void ReadLowBits(BitReader cursor, uint16_t *lowBits, uint32_t entries, uint32_t width) {
    const uint8_t *p = cursor.current;
    const uint32_t up = cursor.bitOffset;
    const uint32_t down = 8 - up;
    if (width == 8) {
        for (uint32_t i = 0; i < entries; i++)
            lowBits[i] = (uint16_t)(uint8_t)((uint32_t)p[i] << up | (uint32_t)p[i + 1] >> down);
    } else {
        for (uint32_t i = 0; i < entries; i++) {
            const uint32_t bytes =
                (uint32_t)p[2 * i] << 16 | (uint32_t)p[2 * i + 1] << 8 | p[2 * i + 2];
            lowBits[i] = (uint16_t)(bytes >> down);
        }
    }
}

} // namespace

int DecodeChannelPayload(AlacDecoder *decoder, BitReader *reader, uint32_t channels, uint32_t count,
                         uint32_t shiftBytes, uint32_t *mixShift, int32_t *mixWeight,
                         bool lowBitsWanted) {
    if (decoder == nullptr || reader == nullptr || mixShift == nullptr || mixWeight == nullptr)
        return AlacStatusInvalid;
    if (channels < 1 || channels > 2 || shiftBytes > 2) return AlacStatusInvalid;
    if (count > decoder->config.samplesPerFrame || count > 0x7fffffffu) return AlacStatusInvalid;
    const AlacConfig &config = decoder->config;

    // Channel width: a single channel loses the shifted bytes, a pair's
    // difference channel needs one bit more. A width of 0 or less has no
    // meaning and is refused; 33 (32-bit pairs) decodes as long as no residual
    // needs an escape wider than 32 bits.
    int32_t width = (int32_t)config.sampleBits - 8 * (int32_t)shiftBytes + (channels == 2 ? 1 : 0);
    if (width < 1 || width > 33) return AlacStatusInvalid;

    uint32_t shift;
    int32_t weight;
    ChannelHeader headers[2];
    ReadPayloadHeaders(reader, channels, &shift, &weight, headers);

    BitReader lowBitsCursor = *reader;
    if (shiftBytes > 0 && count > 0) {
        // The low bits lie before the residuals. If they alone reach the end of
        // the data, the first residual would start past it and the entropy
        // decoder would fail; failing here keeps the skip from moving the
        // reader arbitrarily far past the buffer.
        uint64_t lowBits = (uint64_t)count * channels * 8 * shiftBytes;
        if ((int64_t)lowBits >= BitsLeft(reader)) return AlacStatusInvalid;
        SkipBits(reader, (uint32_t)lowBits);
    }

    int32_t *residuals = decoder->residualBuffer;
    for (uint32_t ch = 0; ch < channels; ch++) {
        ChannelHeader *header = &headers[ch];
        RiceParams params = ChannelRiceParams(&config, header->historyFactor);
        int32_t *samples = ch == 0 ? decoder->bufferU : decoder->bufferV;
        if (ChannelDecodesFused(header, (uint32_t)width, count, decoder->vectorUnits)) {
            int status = DecodeChannelFused(&params, reader, header, samples, count,
                                            (uint32_t)width, decoder->vectorUnits);
            if (status != AlacStatusOk) return status;
            continue;
        }
        uint32_t bitsUsed;
        int status =
            DecodeRiceResiduals(&params, reader, residuals, count, (uint32_t)width, &bitsUsed);
        if (status != AlacStatusOk) return status;
        if (header->mode != 0)
            UnpredictChannel(residuals, residuals, (int32_t)count, nullptr, 31, (uint32_t)width, 0,
                             decoder->vectorUnits);
        UnpredictChannel(residuals, samples, (int32_t)count, header->coefficients,
                         header->predictorOrder, (uint32_t)width, header->denominatorShift,
                         decoder->vectorUnits);
    }

    if (shiftBytes > 0 && lowBitsWanted)
        ReadLowBits(lowBitsCursor, decoder->lowBitsBuffer, count * channels, 8 * shiftBytes);

    if (channels == 2) {
        *mixShift = shift;
        *mixWeight = weight;
    }
    return AlacStatusOk;
}
