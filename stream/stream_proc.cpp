// The host's sample procedure: reads ALAC packets one at a time, decodes them
// and copies interleaved PCM into the host's buffer.
#include "stream/stream_proc.h"

#include "container/arrival.h"
#include "container/file_io.h"
#include "container/packet_walk.h"
#include "container/track_tables.h"
#include "decoder/packet_decoder.h"
#include "hostapi/host_api.h"
#include "stream/alac_stream.h"
#include "stream/channel_reorder.h"
#include "stream/stream_fragments.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Bit 31 of the result is the end flag, so one call never produces 2 GiB.
const uint32_t kMaxProduced = 0x7fffffffu;

enum PacketResult {
    PacketRead, // read whole into packetBuffer
    PacketWait, // not fully arrived yet; nothing consumed
    PacketEnd,  // no further packet can be read
};

// Copies samples readPos..readPos+count-1 of pcmBuffer to out. With 6 or 8
// channels they go through the reorder table, count is whole frames and
// readPos stands at a frame boundary; every other channel count is copied as
// it is, and a copy may stop inside a frame (the next one goes on from there).
void CopyOut(const AlacStream *stream, uint8_t *out, uint32_t count, uint32_t channels,
             uint32_t bytesPerSample) {
    if (channels != 6 && channels != 8) {
        const uint8_t *pcm = static_cast<const uint8_t *>(stream->pcmBuffer);
        memcpy(out, pcm + size_t(stream->readPos) * bytesPerSample, size_t(count) * bytesPerSample);
    } else if (bytesPerSample == 4) {
        const uint32_t *in = static_cast<const uint32_t *>(stream->pcmBuffer) + stream->readPos;
        CopyReorderedFrames32(out, in, count / channels, channels);
    } else {
        const uint16_t *in = static_cast<const uint16_t *>(stream->pcmBuffer) + stream->readPos;
        stream->reorderShorts(out, in, count / channels, channels);
    }
}

// Replaces packetBuffer with a new one of size bytes plus the spare bytes (its
// old contents need not survive, so nothing is copied). False when out of
// memory, with no buffer and a capacity of 0.
bool ReplacePacketBuffer(AlacStream *stream, uint32_t size) {
    free(stream->packetBuffer);
    stream->packetBuffer = static_cast<uint8_t *>(malloc(size_t(size) + kPacketSpareBytes));
    stream->packetCapacity = stream->packetBuffer != nullptr ? size : 0;
    return stream->packetBuffer != nullptr;
}

// Reads packet nextPacket into packetBuffer.
PacketResult ReadPacket(AlacStream *stream, uint32_t *packetSize) {
    const TrackTables *tables = &stream->tables;
    const HostFile file = stream->file;
    const uint32_t index = stream->nextPacket;
    // packetLimit ends the track at the first packet without a duration, or
    // at the end of the fragments read so far.
    if (index >= stream->packetLimit) {
        if (!FragmentsPending(stream)) return PacketEnd;
        const FragmentResult more = ReadStreamFragments(stream);
        if (more == FragmentsWaiting) return PacketWait;
        if (more != FragmentsAdded || index >= stream->packetLimit) return PacketEnd;
    }
    const uint32_t size = tables->packetSizes[index];

    // Where the packet lies: from the chunk tables when the file has them, else
    // right after the previous packet.
    const bool chunked = tables->chunkOffsetCount != 0;
    if (chunked && stream->chunkCursor.packet != index)
        ChunkCursorStart(&stream->chunkCursor, tables, index);
    const uint64_t offset = chunked ? stream->chunkCursor.offset : stream->nextPacketOffset;
    if (offset > uint64_t(INT64_MAX)) return PacketEnd; // all ones: no offset

    // A download that has not brought the whole packet yet is waited for,
    // wherever the packet lies, before the file is moved or memory allocated.
    uint64_t available;
    if (ArrivalOf(file, offset + size, &available) == ArrivalComing) return PacketWait;
    // Also mends the position after a failed seek or a short read.
    if (FilePos(file, PosCurrent) != offset && !SeekOrSkip(file, int64_t(offset))) return PacketEnd;
    if (size > stream->packetCapacity || stream->packetBuffer == nullptr) {
        // A packet that runs past the end of the file would only come up
        // short: end here rather than allocate for it (the sizes are the
        // file's to choose, up to 4 GiB).
        if (RunsPastEnd(file, offset, size)) return PacketEnd;
        // Out of memory ends the request; nextPacket still names this packet.
        if (!ReplacePacketBuffer(stream, size)) return PacketEnd;
    }
    if (FileRead(file, stream->packetBuffer, size) != size) return PacketEnd;
    ClearPacketSpare(stream->packetBuffer, size);
    stream->nextPacket = index + 1;
    stream->nextPacketOffset = offset + size;
    if (chunked) ChunkCursorNext(&stream->chunkCursor, tables);
    *packetSize = size;
    return PacketRead;
}

} // namespace

uint32_t AlacStreamProc(uint32_t handle, void *buffer, uint32_t length, void *user) {
    (void)handle;
    AlacStream *stream = static_cast<AlacStream *>(user);
    const AlacConfig *config = &stream->decoder->config;
    const uint32_t channels = config->channelCount;
    // Frames in a full packet (the cookie's framesPerPacket).
    const uint32_t framesPerPacket = config->framesPerPacket;
    const bool floatOutput = (stream->flags & FlagFloat) != 0;
    const uint32_t bytesPerSample = floatOutput ? 4 : 2;
    // Creation made sure that channels x framesPerPacket fits in 32 bits.
    const uint64_t fullPacketBytes = uint64_t(channels) * framesPerPacket * bytesPerSample;
    const bool reordered = channels == 6 || channels == 8;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (length > kMaxProduced) length = kMaxProduced;

    uint32_t produced = 0;
    while (produced < length) {
        if (stream->readPos != stream->fillPos) {
            uint32_t count = (length - produced) / bytesPerSample;
            const uint32_t pending = stream->fillPos - stream->readPos;
            if (count > pending) count = pending;
            if (reordered) count -= count % channels;
            if (count == 0) return produced; // less than a sample (a 6- or 8-channel frame) of room
            CopyOut(stream, out + produced, count, channels, bytesPerSample);
            stream->readPos += count;
            produced += count * bytesPerSample;
            continue;
        }

        uint32_t size = 0;
        const PacketResult read = ReadPacket(stream, &size);
        if (read == PacketWait) return produced;
        if (read == PacketEnd) return produced | EndOfStream;

        // Straight into the host's buffer when a full-length packet fits there
        // (whatever this packet's own length) and there are at most 5
        // channels; 6 and more always go through pcmBuffer (6 and 8 to be
        // reordered on the way out). The decoder's typed stores also need the
        // target aligned to a sample.
        uint8_t *target = out + produced;
        const bool direct = channels < 6 && length - produced >= fullPacketBytes &&
                            reinterpret_cast<uintptr_t>(target) % bytesPerSample == 0;
        if (!direct) target = static_cast<uint8_t *>(stream->pcmBuffer);

        uint32_t frames = 0;
        const int status = DecodeAlacPacket(stream->decoder, stream->packetBuffer, size, target,
                                            framesPerPacket, channels, &frames, floatOutput);
        stream->readPos = 0;
        // A packet that does not decode is dropped; nothing stands in for it.
        // The frame count is checked too, as the copy out trusts it.
        if (status != AlacStatusOk || frames > framesPerPacket) {
            stream->fillPos = 0;
            continue;
        }
        const uint32_t samples = frames * channels;
        if (direct) {
            produced += samples * bytesPerSample;
            stream->fillPos = 0;
        } else {
            stream->fillPos = samples;
        }
    }
    return produced;
}
