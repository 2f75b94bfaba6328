// The packets of a fragmented file: their durations in frames, the stream's
// totals over them, and the fragments of a download read as delivery reaches
// them.
#pragma once

#include "container/movie_fragments.h"
#include "stream/alac_stream.h"

#include <stdint.h>

// At creation, once the decoder is configured and firstPacketOffset is set:
// the durations in frames (with the last packet's own frame count where the
// time scale does not convert exactly), packetLimit, the totals and the length.
void CountStreamPackets(AlacStream *stream);

// Whether fragments may still follow the packets read so far.
inline bool FragmentsPending(const AlacStream *stream) {
    return stream->tables.fragments.present && !stream->tables.fragments.ended;
}

// Reads the next fragment that has arrived into the tables, and brings the
// durations, totals, length and packet cursor up to date: FragmentsAdded when
// packet packetLimit now exists; FragmentsWaiting while it has not arrived;
// otherwise the fragments have ended.
FragmentResult ReadStreamFragments(AlacStream *stream);
