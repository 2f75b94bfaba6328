// Stream creation: checks the file, finds the ALAC track, configures the
// decoder and registers the stream with the host.
#include "stream/stream_create.h"

#include "container/box_walker.h"
#include "container/packet_walk.h"
#include "container/track_tables.h"
#include "hostapi/host_api.h"
#include "stream/alac_stream.h"
#include "stream/stream_fragments.h"
#include "stream/stream_proc.h"
#include "stream/stream_queries.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Of the caller's flags only these pass to the stream (FlagFloat among them).
const uint32_t kCallerFlagsMask = 0x3f24019c;
// The bit-rate attribute reads byteRate as a signed 32-bit number.
const uint32_t kHighestByteRate = 0x7fffffffu;

// The host's callbacks of every stream of the plug-in.
const StreamCallbacks kStreamCallbacks = {
    nullptr,
    FreeAlacStream,
    AlacGetLength,
    nullptr,
    nullptr,
    AlacGetInfo,
    AlacCanSetPosition,
    AlacSetPosition,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    AlacGetAttribute,
    nullptr,
};

uint32_t Refuse(AlacStream *stream, int error) {
    if (stream != nullptr) FreeAlacStream(stream);
    ReportError(error);
    return 0;
}

// sampleRate x size / duration, rounded down: compressed bytes per second.
uint32_t AverageByteRate(uint32_t sampleRate, uint64_t size, uint64_t duration) {
    if (duration == 0) return 0; // no audio, no rate
    const unsigned __int128 rate = (unsigned __int128)sampleRate * size / duration;
    return rate > kHighestByteRate ? kHighestByteRate : uint32_t(rate);
}

// Whether the first 12 bytes open a file the walk can read: an "ftyp" box,
// or, as ISO/IEC 14496-12 reads a file without one (brand "mp41"), and as
// QuickTime files begin, a movie, media data, "free", "skip" or "wide" box of
// a size a box can have (a 64-bit size for the media data).
bool OpensMp4File(const uint8_t head[12]) {
    if (memcmp(head + 4, "ftyp", 4) == 0) return true;
    const uint32_t size =
        uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    const bool mediaData = memcmp(head + 4, "mdat", 4) == 0;
    if (size < 8 && !(size == 1 && mediaData)) return false;
    static const char kFirstBoxes[][5] = {"moov", "mdat", "free", "skip", "wide"};
    for (const char *type : kFirstBoxes)
        if (memcmp(head + 4, type, 4) == 0) return true;
    return false;
}

} // namespace

uint32_t CreateAlacStream(HostFile file, uint32_t flags) {
    const uint32_t fileFlags = FileFlags(file);
    const bool progressive = (fileFlags & FileFlagProgressive) != 0;

    uint8_t head[12];
    if (FileRead(file, head, sizeof head) != sizeof head || !OpensMp4File(head))
        return Refuse(nullptr, ErrorNotAlacFile);
    FileSeek(file, 0);

    AlacStream *stream = static_cast<AlacStream *>(calloc(1, sizeof(AlacStream)));
    if (stream == nullptr) return Refuse(nullptr, ErrorNotAlacFile);
    stream->file = file;

    const WalkResult walked = WalkMp4Boxes(file, &stream->tables, progressive);
    if (walked == WalkMediaBeforeMovie) return Refuse(stream, ErrorMoovAfterMdat);
    if (walked != WalkTrackFound) return Refuse(stream, ErrorNotAlacFile);

    stream->decoder = static_cast<AlacDecoder *>(calloc(1, sizeof(AlacDecoder)));
    if (stream->decoder == nullptr) return Refuse(stream, ErrorNotAlacFile);
    AlacDecoderReset(stream->decoder);
    if (AlacDecoderConfigure(stream->decoder, stream->tables.cookie, stream->tables.cookieLength) !=
        AlacStatusOk)
        return Refuse(stream, ErrorNotAlacFile);
    const AlacConfig *config = &stream->decoder->config;
    stream->reorderShorts = ShortsReorderFor(DetectVectorUnits());

    const uint32_t streamFlags = (flags & kCallerFlagsMask) | (fileFlags & FileFlagPassed);
    const uint32_t bytesPerSample = (streamFlags & FlagFloat) ? 4 : 2;

    // The PCM buffer is allocated before the host stream exists, so that its
    // failure can still undo everything. The cookie sets framesPerPacket
    // freely: the sample cursors are 32-bit, so one packet's samples must fit.
    // Zero-filled: a packet that ends before filling its channels leaves
    // samples unwritten, and those must never be stale heap memory.
    const uint64_t packetSamples = uint64_t(config->channelCount) * config->framesPerPacket;
    if (packetSamples > UINT32_MAX || packetSamples * bytesPerSample > SIZE_MAX)
        return Refuse(stream, ErrorNotAlacFile);
    stream->pcmBuffer = calloc(size_t(packetSamples), bytesPerSample);
    if (stream->pcmBuffer == nullptr) return Refuse(stream, ErrorNotAlacFile);

    stream->handle = NewStream(config->sampleRate, config->channelCount, streamFlags,
                               AlacStreamProc, stream, &kStreamCallbacks);
    if (stream->handle == 0) {
        FreeAlacStream(stream); // the host has set its own error
        return 0;
    }
    stream->flags = streamFlags;

    stream->nextPacket = 0;
    stream->firstPacketOffset = FilePos(file, PosCurrent);
    stream->nextPacketOffset = stream->firstPacketOffset;
    // Durations in frames (the cookie's rate is the stream's, whatever the
    // media header says), the totals over the packets that play, the length.
    CountStreamPackets(stream);
    stream->byteRate =
        AverageByteRate(config->sampleRate, stream->playedBytes, stream->playedFrames);
    if (stream->tables.chunkOffsetCount != 0 && stream->packetLimit != 0)
        ChunkCursorStart(&stream->chunkCursor, &stream->tables, 0);

    const uint32_t handle = stream->handle;
    FileBindStream(file, handle);
    if (progressive) FileSetRate(file, stream->byteRate);
    ReportError(ErrorNone);
    return handle;
}
