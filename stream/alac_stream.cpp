// Release of a stream and the callbacks table shared by every stream.
#include "stream/alac_stream.h"

#include "stream/stream_queries.h"

#include <stdlib.h>

void FreeAlacStream(AlacStream *stream) {
    if (stream == nullptr) return;
    if (stream->decoder != nullptr) {
        AlacDecoderRelease(stream->decoder);
        free(stream->decoder);
    }
    TrackTables *tables = &stream->tables;
    free(tables->cookie);
    free(tables->timeToSample);
    free(tables->packetSizes);
    free(tables->chunkOffsets);
    free(tables->sampleToChunk);
    free(stream->pcmBuffer);
    free(stream->packetBuffer);
    free(stream);
}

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
