// A small MPEG-4 muxer for the container tests: takes the ALAC packets and
// cookie of an ffmpeg-made file and writes them again in layouts that other
// muxers use (64-bit chunk offsets and box sizes, QuickTime sound
// descriptions, a media time scale of their own, extra boxes, a large cover,
// media data beyond 4 GiB, movie fragments in the forms ffmpeg does not write,
// no "ftyp"), so that the output can still be compared with the ffmpeg file's
// source samples.
#pragma once

#include "support/box_builder.h"

#include <stdint.h>

#include <string>
#include <vector>

// The ALAC track of an MPEG-4 file, as packets.
struct AlacPackets {
    std::vector<std::vector<uint8_t>> packets; // in order
    std::vector<uint32_t> durations;           // frames of each packet
    std::vector<uint8_t> record;               // the cookie's 24-byte configuration record
    uint32_t sampleRate = 0;                   // from the record
    uint32_t channels = 0;                     // from the record
    uint32_t bits = 0;                         // from the record
};
// Fails the test (empty result) when the file has no ALAC track it can read.
AlacPackets ExtractAlacPackets(const std::vector<uint8_t> &m4a);

// How the runs of a track fragment find their data.
enum class FragmentBase {
    Moof,     // default-base-is-moof, each first run's data offset from the "moof" (ffmpeg)
    Explicit, // an explicit base data offset (the "mdat" payload) in "tfhd", runs from there
    Implicit, // neither: the first track fragment's base is the "moof", a later one's the
              // end of the data of the fragment before it; our runs carry no data offset
              // then, and follow the other track's data (with otherTrackFirst)
};

struct MuxOptions {
    bool mdatFirst = false;         // "mdat" before "moov"
    bool co64 = false;              // 64-bit chunk offsets
    bool largeSizes = false;        // every top-level box with a 64-bit size (size field 1)
    bool lastRunsToEnd = false;     // the last top-level box with size 0
    uint64_t freeBeforeMdat = 0;    // bytes of a "free" box just before "mdat" (0: none)
    uint32_t packetsPerChunk = 0;   // 0: one chunk holds every packet
    uint32_t chunkGap = 0;          // bytes of filler after every chunk but the last
    uint32_t soundVersion = 0;      // sound description version: 0, 1 or 2
    bool wave = false;              // the cookie inside "wave" ("frma", "alac", terminator)
    uint32_t entryRate = 0;         // 16.16 rate field of the sample entry; 0: rate << 16 or 0
    uint32_t timeScale = 0;         // "mdhd" time scale; 0: the sample rate
    bool roundDurations = false;    // durations that are not whole units are rounded
    bool mdhdVersion1 = false;      // 64-bit times in "mdhd"
    bool noMdhd = false;            // no media header at all
    std::vector<Box> mediaExtras;   // boxes in "mdia" right after "mdhd"
    size_t coverBytes = 0;          // a "covr" tag of this many bytes in moov/udta, after the track
    bool timestampRounding = false; // durations as differences of rounded timestamps (GStreamer)
    bool noFtyp = false;            // no "ftyp" at all
    bool wideFirst = false;         // an 8-byte "wide" box in place of "ftyp" (QuickTime)

    // Movie fragments: with fragmentPackets > 0 the movie box holds the first
    // moviePackets packets and "mvex"; the rest follow in "moof"/"mdat" pairs
    // of fragmentPackets packets each (the last may hold fewer).
    uint32_t fragmentPackets = 0;
    uint32_t moviePackets = 0;
    FragmentBase fragmentBase = FragmentBase::Moof;
    bool tfhdDefaults = true;     // default duration and size in "tfhd"; else only "trex" has them
    uint32_t runsPerFragment = 1; // "trun" boxes per fragment; those after the first follow on
    bool emptyRunFirst = false;   // a "trun" of no packets opens every track fragment
    bool otherTrackFirst = false; // a track 2 fragment (3 packets of 100 bytes, sizes from its
                                  // "trex") before ours in every "moof", its data first
    bool perPacketDurations = false; // every run carries each packet's duration
    uint64_t mehdDuration = 0; // an "mehd" with this duration (movie units, 1/1000 s); 0: none
    bool globalSidx = false;   // a "sidx" of every fragment before the first
};

// The file, with an optional stretch of zero bytes (the body of the large
// "free" box) between head and tail, so that a huge file can be written sparse.
struct MuxedFile {
    std::vector<uint8_t> head;
    uint64_t gap = 0; // zero bytes after head
    std::vector<uint8_t> tail;
    uint64_t size() const { return head.size() + gap + tail.size(); }
    std::vector<uint8_t> Whole() const; // only for a small gap
    // Writes the file, the gap by seeking (no disk used for it); false on failure.
    bool WriteSparse(const std::string &path) const;
};

MuxedFile MuxAlac(const AlacPackets &track, const MuxOptions &options);
