// The per-stream record and the layout of the callbacks table handed to the host.
#pragma once

#include "container/packet_walk.h"
#include "container/track_tables.h"
#include "decoder/alac_decoder.h"
#include "hostapi/host_api.h"
#include "stream/channel_reorder.h"

#include <stddef.h>
#include <stdint.h>

// Format type code of every stream of the plug-in.
enum : uint32_t { StreamTypeAlac = 0x10e00 };

// Allocated zero-filled; every pointer that was never set is null, so
// FreeAlacStream accepts a record in any state that creation reaches.
// Invariant: readPos <= fillPos <= channelCount x framesPerPacket.
struct AlacStream {
    uint32_t handle;             // host stream handle from NewStream
    uint32_t flags;              // stream flags given to NewStream (FlagFloat: float output)
    HostFile file;               // the host file holding the track; never closed here
    AlacDecoder *decoder;        // owned; configured from the magic cookie
    TrackTables tables;          // owned arrays
    uint32_t readPos;            // next sample of pcmBuffer to copy out (samples, not frames)
    uint32_t fillPos;            // samples held in pcmBuffer; readPos <= fillPos
    uint32_t packetCapacity;     // bytes of the largest packet read so far
    uint8_t *packetBuffer;       // packetCapacity + kPacketSpareBytes bytes, or null
    void *pcmBuffer;             // channelCount x framesPerPacket x bytes per sample
    ShortsReorder reorderShorts; // 6 and 8 channels of 16-bit output: the processor's copy
    uint64_t byteLength;         // decoded length of the stream in output bytes
    uint32_t byteRate;           // average compressed bytes per second; 0 when no duration
    uint64_t firstPacketOffset;  // file offset where the box walker left the file
    uint32_t nextPacket;         // index of the next packet to read
    uint32_t packetLimit;        // packets 0..packetLimit-1 have a duration; the rest never play
                                 // (until a download's next fragment is read)
                                 // (a download's fragments read later raise it)
    uint64_t nextPacketOffset;   // without chunk offsets: file offset of packet nextPacket
    ChunkCursor chunkCursor;     // with chunk offsets: where packet nextPacket lies
    uint32_t durationUnits;      // DurationUnits of the track's durations before conversion
    uint64_t playedFrames;       // frames of packets 0..packetLimit-1
    uint64_t playedBytes;        // bytes of packets 0..packetLimit-1
    uint64_t expectedFrames;     // a fragmented download's length from "mehd" or "sidx"; 0: none
};

void FreeAlacStream(AlacStream *stream);

// Read by the host; its layout is fixed: 15 pointer-sized words.
struct StreamCallbacks {
    void *word0;
    void (*freeStream)(AlacStream *stream);
    uint64_t (*getLength)(AlacStream *stream, uint32_t mode);
    void *word3;
    void *word4;
    void (*getInfo)(AlacStream *stream, void *info);
    uint32_t (*canSetPosition)(AlacStream *stream, uint64_t position, uint32_t mode);
    uint64_t (*setPosition)(AlacStream *stream, uint64_t position, uint32_t mode);
    void *word8[5];
    uint32_t (*getAttribute)(AlacStream *stream, uint32_t attribute, float *value, uint32_t size);
    void *word14;
};
static_assert(sizeof(StreamCallbacks) == 15 * sizeof(void *), "host layout");
static_assert(offsetof(StreamCallbacks, getAttribute) == 13 * sizeof(void *), "host layout");
