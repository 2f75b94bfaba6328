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

// Where the packet that holds a frame lies.
struct PacketPlace {
    uint32_t index;      // the packet, below the described packets' count
    uint64_t firstFrame; // its first frame, never above the frame asked for
    uint64_t offset;     // file offset of its first byte; all ones when the tables give none
    ChunkCursor cursor;  // placed at the packet when the track has chunk offsets, else zero
};

// Finds the packet that holds frame: false when no described packet does.
bool FindPacketPlace(const AlacStream *stream, uint64_t frame, PacketPlace *place) {
    const TrackTables *tables = &stream->tables;
    *place = PacketPlace{};
    if (!FindPacketOfFrame(tables, frame, &place->index, &place->firstFrame)) return false;
    if (tables->chunkOffsetCount != 0) {
        ChunkCursorStart(&place->cursor, tables, place->index);
        place->offset = place->cursor.offset;
    } else {
        // Without chunk offsets the packets follow one another from the first.
        uint64_t offset = stream->firstPacketOffset;
        for (uint32_t i = 0; i < place->index; ++i)
            offset += tables->packetSizes[i];
        place->offset = offset;
    }
    return true;
}

// Whether the packet's first byte is in the file: before the data received so
// far when the file arrives progressively, else before its end.
bool PacketReachable(const AlacStream *stream, const PacketPlace &place) {
    const uint32_t mode = (FileFlags(stream->file) & FileFlagProgressive) ? PosAvailable : PosEnd;
    return place.offset < FilePos(stream->file, mode);
}

// Moves the file to the packet and makes it the next one read; false, with the
// stream unchanged, when the file cannot be moved there.
bool MoveToPacket(AlacStream *stream, const PacketPlace &place) {
    // All ones (no offset) and anything past the signed range fail here. A
    // file that already stands at the packet needs no seek (nor the ability).
    if (place.offset > uint64_t(INT64_MAX)) return false;
    if (FilePos(stream->file, PosCurrent) != place.offset &&
        !SeekOrSkip(stream->file, int64_t(place.offset)))
        return false;
    stream->nextPacket = place.index;
    stream->nextPacketOffset = place.offset;
    stream->chunkCursor = place.cursor;
    return true;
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
    PacketPlace place;
    if (FindPacketPlace(stream, position / BytesPerFrame(stream), &place) &&
        PacketReachable(stream, place))
        return 1;
    ReportError(ErrorBadPosition);
    return 0;
}

uint64_t AlacSetPosition(AlacStream *stream, uint64_t position, uint32_t mode) {
    (void)mode;
    stream->readPos = 0;
    stream->fillPos = 0;
    const uint32_t bytesPerFrame = BytesPerFrame(stream);
    PacketPlace place;
    if (!FindPacketPlace(stream, position / bytesPerFrame, &place) ||
        !MoveToPacket(stream, place)) {
        ReportError(ErrorBadPosition);
        return kAllOnes;
    }
    // firstFrame <= position / bytesPerFrame, so the product cannot overflow.
    return place.firstFrame * bytesPerFrame;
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
