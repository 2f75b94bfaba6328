// One ALAC packet into interleaved 16-bit or float PCM: the walk over the
// packet's elements; the writers of the samples are in pcm_writer.cpp.
#include "decoder/packet_decoder.h"

#include "decoder/channel_payload.h"
#include "decoder/pcm_writer.h"

#include <string.h>

namespace {

enum ElementType : uint32_t {
    SingleChannelElement = 0,
    ChannelPairElement = 1,
    CouplingElement = 2,
    LowFrequencyElement = 3,
    DataStreamElement = 4,
    ProgramConfigElement = 5,
    FillElement = 6,
    EndElement = 7,
};

// A verbatim sample of width bits (1..32), two's complement.
inline int32_t ReadVerbatimSample(BitReader *reader, uint32_t width) {
    if (width <= 24) {
        uint32_t raw = ReadBits(reader, width);
        return (int32_t)(raw << (32 - width)) >> (32 - width);
    }
    uint32_t high = ReadBits(reader, 24);
    uint32_t low = ReadBits(reader, width - 24);
    uint32_t raw = (high << (width - 24)) | low;
    return (int32_t)(raw << (32 - width)) >> (32 - width);
}

// Verbatim samples into bufferU (and bufferV, interleaved in the stream, for a
// pair) after checking that they all lie inside the data.
int ReadVerbatim(AlacDecoder *decoder, BitReader *reader, uint32_t channels, uint32_t count,
                 uint32_t shiftBytes) {
    int32_t width = (int32_t)decoder->config.sampleBits;
    if (channels == 1) width -= 8 * (int32_t)shiftBytes;
    if (width < 1 || width > 32) return AlacStatusInvalid;
    int64_t needed = (int64_t)count * channels * width;
    int64_t left = BitsLeft(reader);
    if (needed > (left > 0 ? left : 0)) return AlacStatusInvalid;

    BitReader local = *reader;
    int32_t *u = decoder->bufferU;
    int32_t *v = decoder->bufferV;
    const uint32_t w = (uint32_t)width;
    if (channels == 1) {
        for (uint32_t i = 0; i < count; i++)
            u[i] = ReadVerbatimSample(&local, w);
    } else {
        for (uint32_t i = 0; i < count; i++) {
            u[i] = ReadVerbatimSample(&local, w);
            v[i] = ReadVerbatimSample(&local, w);
        }
    }
    *reader = local;
    return AlacStatusOk;
}

// The bodies of a data stream element and of a fill element, skipped;
// AlacStatusInvalid when they end past the packet.
int SkipDataStreamElement(BitReader *reader) {
    ReadBits(reader, 4); // tag, not used
    uint32_t align = ReadBits(reader, 1);
    uint32_t bytes = ReadBits(reader, 8);
    if (bytes == 255) bytes += ReadBits(reader, 8);
    if (align) AlignToByte(reader);
    // At most 510 bytes. The skip fails when it would leave current past end;
    // the reader then stops one byte past the end, inside the spare bytes,
    // so the pointer never leaves the buffer.
    if ((int64_t)bytes * 8 > BitsLeft(reader) + 7) {
        reader->current = reader->end + 1;
        reader->bitOffset = 0;
        return AlacStatusInvalid;
    }
    SkipBits(reader, bytes * 8);
    return AlacStatusOk;
}

int SkipFillElement(BitReader *reader) {
    uint32_t bytes = ReadBits(reader, 4);
    if (bytes == 15) bytes = 14 + ReadBits(reader, 8);
    if ((int64_t)bytes * 8 > BitsLeft(reader) + 7) { // as for a data stream element
        reader->current = reader->end + 1;
        reader->bitOffset = 0;
        return AlacStatusInvalid;
    }
    SkipBits(reader, bytes * 8);
    return AlacStatusOk;
}

} // namespace

int DecodeAlacPacket(AlacDecoder *decoder, const uint8_t *packet, uint32_t size, void *output,
                     uint32_t frameCount, uint32_t channelCount, uint32_t *framesDecoded,
                     bool floatOutput) {
    if (channelCount == 0 || packet == nullptr || output == nullptr || framesDecoded == nullptr)
        return AlacStatusInvalid;
    // Refused before anything is written: an unconfigured decoder, a frame
    // count beyond the work buffers, and depths for which no output
    // conversion exists.
    if (decoder == nullptr || decoder->bufferU == nullptr || decoder->bufferV == nullptr ||
        decoder->residualBuffer == nullptr || frameCount > decoder->config.framesPerPacket)
        return AlacStatusInvalid;
    const uint32_t sampleBits = decoder->config.sampleBits;
    if (sampleBits == 0 || sampleBits > 32) return AlacStatusInvalid;

    BitReader bits;
    BitReaderInit(&bits, packet, size);
    BitReader *reader = &bits;
    const ElementWriter writeElement =
        floatOutput ? decoder->routines.writeFloats : decoder->routines.writeShorts;

    OutputFormat format;
    format.stride = channelCount;
    // 2^-(d - 1) built from its exponent bits; d - 1 is at most 31.
    uint32_t scaleBits = (127u - (sampleBits - 1)) << 23;
    memcpy(&format.scale, &scaleBits, sizeof(float));
    format.shortShift = sampleBits;

    *framesDecoded = frameCount;
    uint32_t count = frameCount; // frames of every element from here on
    uint32_t c = 0;

    // Every element starts with at least one byte of data left. From there its
    // headers may read up to 138 bytes past the data before the residual
    // decoder's end test, which the packet's spare bytes cover (see
    // kPacketSpareBytes); every other read is checked before it is made.
    while (c < channelCount) {
        if (reader->current >= reader->end) return AlacStatusInvalid;
        uint32_t type = ReadBits(reader, 3);
        uint32_t channels;
        switch (type) {
        case SingleChannelElement:
        case LowFrequencyElement:
            channels = 1;
            break;
        case ChannelPairElement:
            if (c + 2 > channelCount) {
                ZeroFill(output, c, count, floatOutput, format);
                return AlacStatusOk;
            }
            channels = 2;
            break;
        case DataStreamElement:
            if (SkipDataStreamElement(reader) != AlacStatusOk) {
                ZeroFill(output, c, count, floatOutput, format);
                return AlacStatusInvalid;
            }
            continue;
        case FillElement:
            if (SkipFillElement(reader) != AlacStatusOk) {
                ZeroFill(output, c, count, floatOutput, format);
                return AlacStatusInvalid;
            }
            continue;
        case EndElement:
            // Channels the packet ends without are silent: left unwritten they
            // would replay whatever the output held before (a previous packet,
            // or the caller's buffer), differently for every request size.
            AlignToByte(reader);
            ZeroFill(output, c, count, floatOutput, format);
            return AlacStatusOk;
        default: // coupling and program configuration elements
            ZeroFill(output, c, count, floatOutput, format);
            return AlacStatusInvalid;
        }

        ReadBits(reader, 4); // element tag, not used
        if (ReadBits(reader, 12) != 0) return AlacStatusInvalid;
        uint32_t flags = ReadBits(reader, 4);
        uint32_t shiftBytes = (flags >> 1) & 3;
        if (shiftBytes == 3) return AlacStatusInvalid;
        if (flags & 8) {
            uint32_t high = ReadBits(reader, 16);
            uint32_t partial = (high << 16) | ReadBits(reader, 16);
            if (partial > count) return AlacStatusInvalid;
            count = partial;
        }

        uint32_t mixShift = 0;
        int32_t mixWeight = 0;
        uint32_t lowShift = 0;
        OutputFormat elementFormat = format;
        int status;
        if (flags & 1) {
            status = ReadVerbatim(decoder, reader, channels, count, shiftBytes);
        } else {
            // In 16-bit output of audio of 16 bits or more, the samples are
            // shifted down by sampleBits - 16; low bits that this shift
            // removes whole need not be read: the sample shifted down by what
            // is left gives the same 16 bits.
            const uint32_t lowBits = 8 * shiftBytes;
            const bool lowBitsWanted = floatOutput || sampleBits < 16 + lowBits;
            status = DecodeChannelPayload(decoder, reader, channels, count, shiftBytes, &mixShift,
                                          &mixWeight, lowBitsWanted);
            if (lowBitsWanted) lowShift = lowBits;
            elementFormat.shortShift = sampleBits - (lowBitsWanted ? 0 : lowBits);
        }
        if (status != AlacStatusOk) return status;

        writeElement(decoder, output, c, channels, count, lowShift, mixShift, mixWeight,
                     elementFormat);
        *framesDecoded = count;
        c += channels;
    }
    return AlacStatusOk;
}
