// The host's questions about a stream, and repositioning at packet granularity.
#include "stream/stream_queries.h"

#include "container/file_io.h"
#include "container/packet_walk.h"
#include "hostapi/host_api.h"

#include <string.h>

namespace {

const uint64_t kAllOnes = ~uint64_t(0);
const uint32_t kBitRateAttribute = 12;

// channelCount is 1..8 (the decoder configuration refuses anything else).
uint32_t BytesPerFrame(const AlacStream *stream) {
    return uint32_t(stream->decoder->config.channelCount)
           << (1 + ((stream->flags & FlagFloat) ? 1 : 0));
}

} // namespace

uint64_t AlacGetLength(AlacStream *stream, uint32_t mode) {
    if (mode != 0) {
        ReportError(ErrorUnsupportedMode);
        return kAllOnes;
    }
    ReportError(ErrorNone);
    return stream->byteLength;
}

void AlacGetInfo(AlacStream *stream, void *info) {
    // Only the type code (byte 12) and the source depth (byte 16) are ours.
    const uint32_t type = StreamTypeAlac;
    const uint32_t bits = stream->decoder->config.sampleBits;
    memcpy(static_cast<uint8_t *>(info) + 12, &type, sizeof type);
    memcpy(static_cast<uint8_t *>(info) + 16, &bits, sizeof bits);
}

uint32_t AlacCanSetPosition(AlacStream *stream, uint64_t position, uint32_t mode) {
    if ((mode & 0xff) != 0) {
        ReportError(ErrorUnsupportedMode);
        return 0;
    }
    ReportError(ErrorNone);
    if (position >= stream->byteLength) {
        ReportError(ErrorBadPosition);
        return 0;
    }
    if (SeekToFrame(stream, position / BytesPerFrame(stream), 1) > 0) return 1;
    ReportError(ErrorBadPosition);
    return 0;
}

uint64_t AlacSetPosition(AlacStream *stream, uint64_t position, uint32_t mode) {
    (void)mode;
    stream->readPos = 0;
    stream->fillPos = 0;
    const uint32_t bytesPerFrame = BytesPerFrame(stream);
    const int64_t first = SeekToFrame(stream, position / bytesPerFrame, 0);
    if (first < 0) {
        ReportError(ErrorBadPosition);
        return kAllOnes;
    }
    // first <= position / bytesPerFrame, so the product cannot overflow.
    return uint64_t(first) * bytesPerFrame;
}

uint32_t AlacGetAttribute(AlacStream *stream, uint32_t attribute, float *value, uint32_t size) {
    if (attribute != kBitRateAttribute) {
        ReportError(ErrorUnknownAttribute);
        return 0;
    }
    if (size != 0) {
        ReportError(ErrorUnsupportedMode);
        return 0;
    }
    // Kilobits per second; byteRate is kept below 2^31 so the signed view is exact.
    *value = float(int32_t(stream->byteRate)) * 0.008f;
    ReportError(ErrorNone);
    return 1;
}

int64_t SeekToFrame(AlacStream *stream, uint64_t frame, int checkOnly) {
    const TrackTables *tables = &stream->tables;
    uint32_t index = 0;
    uint64_t start = 0;
    if (!FindPacketOfFrame(tables, frame, &index, &start)) return -1;

    ChunkCursor cursor = {};
    uint64_t offset;
    if (tables->chunkOffsetCount != 0) {
        ChunkCursorStart(&cursor, tables, index);
        offset = cursor.offset;
    } else {
        // Without chunk offsets the packets follow one another from the first.
        offset = stream->firstPacketOffset;
        for (uint32_t i = 0; i < index; ++i)
            offset += tables->packetSizes[i];
    }

    if (checkOnly) {
        const uint32_t mode =
            (FileFlags(stream->file) & FileFlagProgressive) ? PosAvailable : PosEnd;
        return offset < FilePos(stream->file, mode) ? 1 : 0;
    }
    // All ones (no offset) and anything past the signed range fail here. A
    // file that already stands at the packet needs no seek (nor the ability).
    if (offset > uint64_t(INT64_MAX)) return -1;
    if (FilePos(stream->file, PosCurrent) != offset &&
        SeekOrSkip(stream->file, int64_t(offset)) != 0)
        return -1;
    stream->nextPacket = index;
    stream->nextPacketOffset = offset;
    stream->chunkCursor = cursor;
    return int64_t(start);
}
