// Release of a stream.
#include "stream/alac_stream.h"

#include <stdlib.h>

void FreeAlacStream(AlacStream *stream) {
    if (stream == nullptr) return;
    if (stream->decoder != nullptr) {
        // Needs the decoder record intact, so it must precede the free.
        AlacDecoderRelease(stream->decoder);
        free(stream->decoder);
    }
    // The tables struct is embedded in the stream, so only its arrays go here.
    ReleaseTrackTables(&stream->tables);
    free(stream->pcmBuffer);
    free(stream->packetBuffer);
    free(stream);
}
