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
    // Leaves null pointers and zero counts, so releasing the same tables again frees nothing
    // twice.
    memset(tables, 0, sizeof *tables);
}

DurationUnits ChooseDurationUnits(const TrackTables *tables, uint32_t sampleRate) {
    const uint32_t scale = tables->mediaTimeScale;
    if (scale == 0 || sampleRate == 0 || scale == sampleRate) return DurationsInFrames;
    const TimeToSampleEntry *entries = tables->timeToSample;
    for (uint32_t e = 0; e < tables->timeToSampleCount; ++e) {
        const uint64_t units = uint64_t(entries[e].packetDuration) * sampleRate; // < 2^64
        // One entry that does not convert to a whole 32-bit frame count decides for the whole
        // table: at scale 600 and rate 44100, a duration of 55 gives 4042.5 frames.
        if (units % scale != 0 || units / scale > UINT32_MAX) return DurationsPerPacket;
    }
    return DurationsConverted;
}

// Durations are overwritten in place, so each entry must pass through here once; first leaves
// earlier, already converted entries alone.
void ConvertDurations(TrackTables *tables, uint32_t first, DurationUnits units, uint32_t sampleRate,
                      uint32_t framesPerPacket) {
    if (units == DurationsInFrames) return;
    const uint32_t scale = tables->mediaTimeScale;
    TimeToSampleEntry *entries = tables->timeToSample;
    for (uint32_t e = first; e < tables->timeToSampleCount; ++e) {
        if (units == DurationsPerPacket) {
            entries[e].packetDuration = framesPerPacket;
            continue;
        }
        // ChooseDurationUnits returns DurationsConverted only for a nonzero scale. Entries it did
        // not check may round down or be capped here.
        const uint64_t frames = uint64_t(entries[e].packetDuration) * sampleRate / scale;
        entries[e].packetDuration = frames > UINT32_MAX ? UINT32_MAX : uint32_t(frames);
    }
}
