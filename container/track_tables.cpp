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
