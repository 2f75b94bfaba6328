// Durations in frames, the stream's totals and length, and the fragments of a
// download read as delivery reaches them.
//
// A media time scale that does not convert exactly (GStreamer's durations in
// milliseconds, 93 or 92 for a 4096-frame packet at 44.1 kHz) cannot give the
// frames of a packet. Every packet then counts the configuration's frames per
// packet, as the encoder fills every packet but the last; the last counts the
// frames its own header gives, read by decoding it once at creation. Where it
// cannot be read (a download, whose end has not arrived), the media's total
// duration converted to frames stands in for it.
#include "stream/stream_fragments.h"

#include "container/file_io.h"
#include "container/packet_walk.h"
#include "decoder/packet_decoder.h"
#include "hostapi/host_api.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Lengths are all ones only when they cannot be given.
const uint64_t kLongestLength = ~uint64_t(0) - 1;

uint32_t BytesPerFrame(const AlacStream *stream) {
    return stream->decoder->config.channelCount * ((stream->flags & FlagFloat) ? 4u : 2u);
}

// units x rate / scale, rounded down, held below 2^64.
uint64_t UnitsToFrames(uint64_t units, uint32_t rate, uint32_t scale) {
    if (scale == 0) return 0;
    const unsigned __int128 frames = (unsigned __int128)units * rate / scale;
    return frames > kLongestLength ? kLongestLength : uint64_t(frames);
}

void UpdateLength(AlacStream *stream) {
    uint64_t frames = stream->playedFrames;
    if (FragmentsPending(stream) && stream->expectedFrames > frames)
        frames = stream->expectedFrames;
    const uint32_t bytesPerFrame = BytesPerFrame(stream);
    stream->byteLength =
        frames > kLongestLength / bytesPerFrame ? kLongestLength : frames * bytesPerFrame;
}

// Frames of the last packet by its own header: the packet decoded once into
// pcmBuffer. False when it cannot be read or decoded here.
bool LastPacketFrames(AlacStream *stream, uint32_t *frames) {
    const TrackTables *tables = &stream->tables;
    const HostFile file = stream->file;
    if (FileFlags(file) & FileFlagProgressive) return false; // its bytes are still to come
    const uint32_t index = stream->packetLimit - 1;
    uint64_t offset = stream->firstPacketOffset;
    if (tables->chunkOffsetCount != 0) {
        ChunkCursor cursor;
        ChunkCursorStart(&cursor, tables, index);
        offset = cursor.offset;
    } else {
        for (uint32_t i = 0; i < index; ++i)
            offset += tables->packetSizes[i];
    }
    const uint32_t size = tables->packetSizes[index];
    if (size == 0 || offset > uint64_t(INT64_MAX) || RunsPastEnd(file, offset, size)) return false;
    uint8_t *packet = static_cast<uint8_t *>(malloc(size_t(size) + kPacketSpareBytes));
    if (packet == nullptr) return false;
    ClearPacketSpare(packet, size);
    bool ok = SeekOrSkip(file, int64_t(offset)) && FileRead(file, packet, size) == size;
    if (ok) {
        const AlacConfig *config = &stream->decoder->config;
        uint32_t decoded = 0;
        ok = DecodeAlacPacket(stream->decoder, packet, size, stream->pcmBuffer,
                              config->framesPerPacket, config->channelCount, &decoded,
                              (stream->flags & FlagFloat) != 0) == AlacStatusOk &&
             decoded != 0 && decoded <= config->framesPerPacket;
        *frames = decoded;
    }
    free(packet);
    // Back to the first packet (delivery also moves there if this fails).
    if (stream->firstPacketOffset <= uint64_t(INT64_MAX))
        SeekOrSkip(file, int64_t(stream->firstPacketOffset));
    return ok;
}

// The last packet's duration set to frames: its own run of one packet.
void SetLastDuration(TrackTables *tables, uint32_t frames) {
    const uint32_t count = tables->timeToSampleCount;
    TimeToSampleEntry &last = tables->timeToSample[count - 1];
    if (last.runLength == 1) {
        last.packetDuration = frames;
        return;
    }
    MovieFragments &f = tables->fragments;
    if (!(f.present && f.timeToSampleCapacity > count)) {
        void *bigger =
            realloc(tables->timeToSample, (size_t(count) + 1) * sizeof(TimeToSampleEntry));
        if (bigger == nullptr) return; // the full-packet count stands
        tables->timeToSample = static_cast<TimeToSampleEntry *>(bigger);
        if (f.present) f.timeToSampleCapacity = count + 1;
    }
    tables->timeToSample[count - 1].runLength -= 1;
    tables->timeToSample[count].runLength = 1;
    tables->timeToSample[count].packetDuration = frames;
    tables->timeToSampleCount = count + 1;
}

} // namespace

void CountStreamPackets(AlacStream *stream) {
    TrackTables *tables = &stream->tables;
    const AlacConfig *config = &stream->decoder->config;
    const uint32_t rate = config->sampleRate;
    const uint32_t framesPerPacket = config->framesPerPacket;
    const DurationUnits units = ChooseDurationUnits(tables, rate);
    stream->durationUnits = units;
    uint64_t mediaUnits = 0, ignoredSize;
    if (units == DurationsPerPacket) SumDescribedPackets(tables, &mediaUnits, &ignoredSize);
    ConvertDurations(tables, 0, units, rate, framesPerPacket);
    // Only the leading packets with a duration ever play; the totals cover them.
    stream->packetLimit = SumDescribedPackets(tables, &stream->playedFrames, &stream->playedBytes);
    if (units == DurationsPerPacket && stream->packetLimit != 0 && !FragmentsPending(stream) &&
        stream->packetLimit == tables->packetCount) {
        uint32_t last = 0;
        if (!LastPacketFrames(stream, &last)) {
            // The media's whole duration, less the full packets before the last.
            const uint64_t before = uint64_t(stream->packetLimit - 1) * framesPerPacket;
            const uint64_t total = UnitsToFrames(mediaUnits, rate, tables->mediaTimeScale);
            last = total > before && total - before < framesPerPacket ? uint32_t(total - before)
                                                                      : framesPerPacket;
        }
        if (last < framesPerPacket) {
            SetLastDuration(tables, last);
            stream->packetLimit =
                SumDescribedPackets(tables, &stream->playedFrames, &stream->playedBytes);
        }
    }
    const MovieFragments &f = tables->fragments;
    if (FragmentsPending(stream)) {
        if (f.expectedDuration != 0 && f.movieTimeScale != 0)
            stream->expectedFrames = UnitsToFrames(f.expectedDuration, rate, f.movieTimeScale);
        else if (f.indexTimeScale != 0)
            stream->expectedFrames = UnitsToFrames(f.indexDuration, rate, f.indexTimeScale);
    }
    UpdateLength(stream);
}

FragmentResult ReadStreamFragments(AlacStream *stream) {
    TrackTables *tables = &stream->tables;
    const AlacConfig *config = &stream->decoder->config;
    const uint32_t firstEntry = tables->timeToSampleCount;
    const uint32_t firstPacket = tables->packetCount;
    const FragmentResult result = ReadMoreFragments(stream->file, tables, FragmentsIfArrived);
    if (tables->packetCount > firstPacket) {
        ConvertDurations(tables, firstEntry, DurationUnits(stream->durationUnits),
                         config->sampleRate, config->framesPerPacket);
        // The new runs describe exactly the new packets.
        for (uint32_t e = firstEntry; e < tables->timeToSampleCount; ++e)
            stream->playedFrames += uint64_t(tables->timeToSample[e].runLength) *
                                    tables->timeToSample[e].packetDuration;
        for (uint32_t i = firstPacket; i < tables->packetCount; ++i)
            stream->playedBytes += tables->packetSizes[i];
        stream->packetLimit = tables->packetCount;
        if (stream->nextPacket < stream->packetLimit)
            ChunkCursorStart(&stream->chunkCursor, tables, stream->nextPacket);
    }
    UpdateLength(stream);
    return tables->packetCount > firstPacket ? FragmentsAdded : result;
}
