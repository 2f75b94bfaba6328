// The ALAC track's sample tables and magic cookie. The stream walks them with
// the one-pass walks of packet_walk.h. MPEG-4 calls each ALAC packet a
// "sample"; the tables keep the boxes' names ("stts" time-to-sample, "stsc"
// sample-to-chunk), their fields count packets and frames.
#pragma once

#include <stdint.h>

// Media bytes the tables may describe (a constant-size "stsz", the packets
// of fragments) when the host does not know the file's length: there is no
// file to measure the packets against.
constexpr uint64_t kUnknownLengthMediaBudget = uint64_t(1) << 28;

struct TimeToSampleEntry {
    uint32_t runLength;      // consecutive packets with this duration
    uint32_t packetDuration; // frames in each of them
};

struct SampleToChunkEntry {
    uint32_t firstChunk;      // 1-based number of the first chunk of the run
    uint32_t packetsPerChunk; // packets in every chunk of the run
};

// A "trex" box: the defaults of one track's fragments.
struct TrackFragmentDefaults {
    uint32_t trackId;  // the track they belong to
    uint32_t duration; // media time units of a packet
    uint32_t size;     // bytes of a packet
};

// How many tracks' "trex" defaults are kept; further tracks' fragments get 0.
constexpr uint32_t kKeptTrackDefaults = 8;

// Movie fragments of a file whose movie box has "mvex": what the walk knows of
// them and where it goes on reading them (container/movie_fragments.h). All
// zero for a file without fragments.
struct MovieFragments {
    uint32_t present; // 1: the movie box has "mvex"
    uint32_t ended;   // 1: no further fragment will be read
    uint64_t nextBox; // file position of the next top-level box to read
    TrackFragmentDefaults defaults[kKeptTrackDefaults]; // "trex" boxes in file order
    uint32_t defaultsCount;                             // entries in defaults
    uint32_t movieTimeScale;                            // "mvhd" units per second; 0: not given
    uint64_t expectedDuration;                          // "mehd", in movie units; 0: not given
    uint32_t indexTimeScale;        // the first "sidx"'s units per second; 0: none read
    uint64_t indexDuration;         // its references' durations together, in its units
    uint32_t movieChunkPending;     // packets of the movie box still waiting for an offset
    uint64_t mediaClaimed;          // packet bytes the fragments have claimed (at least 4 each)
    uint32_t timeToSampleCapacity;  // entries timeToSample has room for
    uint32_t packetSizeCapacity;    // entries packetSizes has room for
    uint32_t chunkOffsetCapacity;   // entries chunkOffsets has room for
    uint32_t sampleToChunkCapacity; // entries sampleToChunk has room for
};

// All zero when empty; a count of 0 may come with a null array. Filled only by
// the box walker and, for the fragments of a download that are read as it
// arrives, by ReadMoreFragments; every array is owned and released by
// ReleaseTrackTables.
struct TrackTables {
    TimeToSampleEntry *timeToSample;   // file order
    uint32_t timeToSampleCount;        // entries in timeToSample
    uint32_t *packetSizes;             // bytes per packet, packet 0 first
    uint32_t packetCount;              // entries in packetSizes: packets of the track
    uint64_t *chunkOffsets;            // absolute file offsets, chunk 1 first ("stco" or "co64")
    uint32_t chunkOffsetCount;         // 0: the file gives no chunk offsets
    SampleToChunkEntry *sampleToChunk; // file order
    uint32_t sampleToChunkCount;       // entries in sampleToChunk
    uint32_t cookieLength;             // bytes in cookie
    uint8_t *cookie;                   // the magic cookie from the sample entry
    uint32_t mediaTimeScale;           // units per second of the durations ("mdhd"); 0: not given
    uint32_t trackId;                  // the track's "tkhd" number; 0: not given
    MovieFragments fragments;          // zero unless the movie box has "mvex"
};

// What the durations of timeToSample count.
enum DurationUnits {
    DurationsInFrames,  // frames already: no media time scale, or the sample rate's own
    DurationsConverted, // media units that convert to whole frames
    DurationsPerPacket, // media units that do not: every packet counts a full packet
};

// Which conversion the durations take: the media time scale, where given and
// other than sampleRate (the cookie's frames per second), converts when every
// duration of the table is a whole number of frames.
DurationUnits ChooseDurationUnits(const TrackTables *tables, uint32_t sampleRate);

// Turns the entries from index first on into frames: media units into frames
// (DurationsConverted; a duration that is not whole frames, which a later
// fragment may bring, is rounded down), or framesPerPacket for every packet
// (DurationsPerPacket). DurationsInFrames leaves them as they are.
void ConvertDurations(TrackTables *tables, uint32_t first, DurationUnits units, uint32_t sampleRate,
                      uint32_t framesPerPacket);

// Frees the five arrays (cookie first) and zeroes the record.
void ReleaseTrackTables(TrackTables *tables);
