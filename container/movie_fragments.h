// Movie fragments: the top-level "moof" boxes that follow a movie box with
// "mvex". Each track run ("trun") of the ALAC track's fragments becomes
// entries of the track's tables (packet sizes, time-to-sample runs, and one
// chunk at the run's offset), after the packets of the movie box's own tables,
// so that every lookup works on a fragmented file as on any other.
#pragma once

#include "container/track_tables.h"
#include "hostapi/host_api.h"

#include <stdint.h>

// After the movie box of a fragmented file: the movie's own tables are cut to
// the packets that every one of them describes (sizes, durations and chunks
// agree), so that the fragments' packets follow them, and the fragment walk
// is set to go on at nextBox. moviePackets without chunk offsets (packets
// that follow a media data header) wait for one: mediaDataPosition, when a
// media data box came before the movie box, else the next one's payload.
void StartMovieFragments(TrackTables *tables, uint64_t nextBox, uint64_t mediaDataPosition);

// How far ReadMoreFragments goes.
enum FragmentReading {
    FragmentsToTheEnd,  // every fragment of the file, waiting for a download's data
    FragmentsToAPacket, // until the tables hold a packet that can be read, waiting likewise
    FragmentsIfArrived, // the next fragment with packets, only as far as data has arrived
};

enum FragmentResult {
    FragmentsAdded,   // packets were added (or, to the end, the end was reached)
    FragmentsWaiting, // FragmentsIfArrived: the next box has not fully arrived
    FragmentsEnded,   // no further fragment: the file ended (fragments.ended is set)
    FragmentsBroken,  // a fragment whose counts, sizes or offsets the file cannot hold
};

// Reads top-level boxes from fragments.nextBox on: "moof" boxes are read into
// the tables, a media data box gives the movie's packets their offset when
// they wait for one, the first "sidx" gives the expected duration, and every
// other box ("mdat", "mfra", "styp", "prft", "emsg", unknown) is passed over
// by its size. A box that cannot be read (the file ends inside it, a size that
// cannot be a box) ends the fragments; what came before stays.
FragmentResult ReadMoreFragments(HostFile file, TrackTables *tables, FragmentReading how);
