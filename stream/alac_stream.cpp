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
    ReleaseTrackTables(&stream->tables);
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
