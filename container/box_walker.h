#pragma once

#include "container/track_tables.h"
#include "hostapi/host_api.h"

// Walks an MPEG-4 file from its current position to the ALAC track.
// 1: tables filled, file at the first packet. 0: not a usable file.
// -1: progressive file whose media data comes before its movie box.
int WalkMp4Boxes(HostFile file, TrackTables *tables, int progressive);
