#pragma once

#include "container/track_tables.h"
#include "hostapi/host_api.h"

// What WalkMp4Boxes found.
enum WalkResult : int {
    WalkTrackFound = 1,        // tables filled, file at the first packet
    WalkNotUsable = 0,         // not a usable file
    WalkMediaBeforeMovie = -1, // progressive file whose media data comes before its movie box
};

// Walks an MPEG-4 file from its current position to the ALAC track; one of
// the three results above.
WalkResult WalkMp4Boxes(HostFile file, TrackTables *tables, bool progressive);
