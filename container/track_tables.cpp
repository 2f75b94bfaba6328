// Release of the ALAC track's sample tables.
#include "container/track_tables.h"

#include <stdlib.h>
#include <string.h>

void ReleaseTrackTables(TrackTables *tables) {
    free(tables->cookie);
    free(tables->timeToSample);
    free(tables->packetSizes);
    free(tables->chunkOffsets);
    free(tables->sampleToChunk);
    memset(tables, 0, sizeof *tables);
}

bool ConvertDurationsToFrames(TrackTables *tables, uint32_t sampleRate) {
    const uint32_t scale = tables->mediaTimeScale;
    if (scale == 0 || sampleRate == 0 || scale == sampleRate) return false;
    TimeToSampleEntry *entries = tables->timeToSample;
    const uint32_t count = tables->timeToSampleCount;
    // Checked over the whole table first: it is converted entirely or not at all.
    for (uint32_t e = 0; e < count; ++e) {
        const uint64_t units = uint64_t(entries[e].packetDuration) * sampleRate; // < 2^64
        if (units % scale != 0 || units / scale > UINT32_MAX) return false;
    }
    for (uint32_t e = 0; e < count; ++e)
        entries[e].packetDuration =
            uint32_t(uint64_t(entries[e].packetDuration) * sampleRate / scale);
    return true;
}
