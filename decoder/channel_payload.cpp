// Compressed payload of one channel element: mix parameters, predictor headers,
// residuals, prediction and the shifted-out low-order bits.
#include "decoder/channel_payload.h"

#include "decoder/channel_header.h"
#include "decoder/fused_channel.h"
#include "decoder/predictor.h"
#include "decoder/rice_decoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>
#endif

namespace {

// The shifted-out low bits, width (8 or 16) bits per value, entries values in
// stream order, from first on. Each value is whole bytes of the stream seen
// through the cursor's bit offset, so it is put together from the bytes
// themselves. The value after the last one starts inside the data (the caller
// has checked that the residuals start there), so the byte read beyond the
// last value's own bytes is data too.
void ReadLowBitsFrom(const BitReader *cursor, uint16_t *lowBits, uint32_t first, uint32_t entries,
                     uint32_t width) {
    const uint8_t *p = cursor->current;
    const uint32_t up = cursor->bitOffset;
    const uint32_t down = 8 - up;
    if (width == 8) {
        for (uint32_t i = first; i < entries; i++)
            lowBits[i] = (uint16_t)(uint8_t)((uint32_t)p[i] << up | (uint32_t)p[i + 1] >> down);
    } else {
        for (uint32_t i = first; i < entries; i++) {
            const uint32_t bytes =
                (uint32_t)p[2 * i] << 16 | (uint32_t)p[2 * i + 1] << 8 | p[2 * i + 2];
            lowBits[i] = (uint16_t)(bytes >> down);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte-wide low bits, sixteen a pass: byte i above byte i + 1 makes a 16-bit
// lane, which shifted right by 8 - bitOffset holds value i in its low byte.
// The loads reach byte i + 16 at most, the byte after the pass's last value,
// which for the last pass is the byte the plain loop reads last. Returns the
// values written, entries rounded down to 16.
__attribute__((target("sse4.1"))) uint32_t ReadLowBytesVector(const BitReader *cursor,
                                                              uint16_t *lowBits, uint32_t entries) {
    const uint8_t *p = cursor->current;
    const __m128i down = _mm_cvtsi32_si128((int32_t)(8 - cursor->bitOffset));
    const __m128i lowByte = _mm_set1_epi16(0xff);
    uint32_t i = 0;
    for (; i + 16 <= entries; i += 16) {
        const __m128i here = _mm_loadu_si128((const __m128i *)(p + i));
        const __m128i next = _mm_loadu_si128((const __m128i *)(p + i + 1));
        const __m128i a = _mm_srl_epi16(_mm_unpacklo_epi8(next, here), down);
        const __m128i b = _mm_srl_epi16(_mm_unpackhi_epi8(next, here), down);
        _mm_storeu_si128((__m128i *)(lowBits + i), _mm_and_si128(a, lowByte));
        _mm_storeu_si128((__m128i *)(lowBits + i + 8), _mm_and_si128(b, lowByte));
    }
    return i;
}
#endif

void ReadLowBitsPlain(const BitReader *cursor, uint16_t *lowBits, uint32_t entries,
                      uint32_t width) {
    ReadLowBitsFrom(cursor, lowBits, 0, entries, width);
}

#if defined(__x86_64__) || defined(__i386__)
void ReadLowBitsVector(const BitReader *cursor, uint16_t *lowBits, uint32_t entries,
                       uint32_t width) {
    const uint32_t first = width == 8 ? ReadLowBytesVector(cursor, lowBits, entries) : 0;
    ReadLowBitsFrom(cursor, lowBits, first, entries, width);
}
#endif

} // namespace

LowBitsRoutine LowBitsReaderFor(AlacVectorUnits units) {
#if defined(__x86_64__) || defined(__i386__)
    if (units != VectorUnitsNone) return ReadLowBitsVector;
#else
    (void)units;
#endif
    return ReadLowBitsPlain;
}

int DecodeChannelPayload(AlacDecoder *decoder, BitReader *reader, uint32_t channels, uint32_t count,
                         uint32_t shiftBytes, uint32_t *mixShift, int32_t *mixWeight,
                         bool lowBitsWanted) {
    if (decoder == nullptr || reader == nullptr || mixShift == nullptr || mixWeight == nullptr)
        return AlacStatusInvalid;
    if (channels < 1 || channels > 2 || shiftBytes > 2) return AlacStatusInvalid;
    if (count > decoder->config.framesPerPacket || count > 0x7fffffffu) return AlacStatusInvalid;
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

    const AlacRoutines &routines = decoder->routines;
    int32_t *residuals = decoder->residualBuffer;
    for (uint32_t ch = 0; ch < channels; ch++) {
        ChannelHeader *header = &headers[ch];
        RiceParams params = ChannelRiceParams(&config, header->historyFactor);
        int32_t *samples = ch == 0 ? decoder->bufferU : decoder->bufferV;
        if (routines.decodeFused != nullptr &&
            ChannelDecodesFused(header, (uint32_t)width, count)) {
            int status =
                routines.decodeFused(&params, reader, header, samples, count, (uint32_t)width);
            if (status != AlacStatusOk) return status;
            continue;
        }
        uint32_t bitsUsed;
        int status =
            DecodeRiceResiduals(&params, reader, residuals, count, (uint32_t)width, &bitsUsed);
        if (status != AlacStatusOk) return status;
        if (header->mode != 0)
            routines.unpredict(residuals, residuals, (int32_t)count, nullptr, 31, (uint32_t)width,
                               0);
        routines.unpredict(residuals, samples, (int32_t)count, header->coefficients,
                           header->predictorOrder, (uint32_t)width, header->denominatorShift);
    }

    if (shiftBytes > 0 && lowBitsWanted)
        routines.readLowBits(&lowBitsCursor, decoder->lowBitsBuffer, count * channels,
                             8 * shiftBytes);

    if (channels == 2) {
        *mixShift = shift;
        *mixWeight = weight;
    }
    return AlacStatusOk;
}
