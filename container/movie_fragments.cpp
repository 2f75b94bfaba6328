// Movie fragments into the track's tables.
//
// Data offsets follow ISO/IEC 14496-12: a track fragment's base is its
// explicit base data offset, else the "moof" box's first byte when
// default-base-is-moof is set or for the first track fragment of the "moof",
// else the end of the data of the track fragment before it (of whatever
// track). A run's data starts at base plus its data offset when it has one,
// else where the previous run of the same track fragment ended (the base for
// the first). Other tracks' runs are read only for the sizes that end their
// data.
//
// Every count comes from the file: a run's per-packet entries must fit in its
// box, and the packets of all fragments together may claim no more bytes (at
// least 4 each, like a constant-size "stsz") than the file holds, so that the
// tables never grow beyond what the file can describe.
#include "container/movie_fragments.h"

#include "container/arrival.h"
#include "container/file_io.h"
#include "container/packet_walk.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kMoof = MakeFourCC("moof");
constexpr uint32_t kTraf = MakeFourCC("traf");
constexpr uint32_t kTfhd = MakeFourCC("tfhd");
constexpr uint32_t kTrun = MakeFourCC("trun");
constexpr uint32_t kMdat = MakeFourCC("mdat");
constexpr uint32_t kSidx = MakeFourCC("sidx");

// Bytes every packet claims at least, whatever size it declares.
constexpr uint32_t kLeastPacketClaim = 4;

// "tfhd" flags.
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultDuration = 0x000008;
constexpr uint32_t kDefaultSize = 0x000010;
constexpr uint32_t kDefaultFlags = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// "trun" flags.
constexpr uint32_t kDataOffset = 0x000001;
constexpr uint32_t kFirstSampleFlags = 0x000004;
constexpr uint32_t kSampleDuration = 0x000100;
constexpr uint32_t kSampleSize = 0x000200;
constexpr uint32_t kSampleFlags = 0x000400;
constexpr uint32_t kSampleCompositionOffset = 0x000800;

// One "moof" being read.
struct FragmentWalk {
    HostFile file;
    TrackTables *tables;
    uint64_t moofStart;     // the "moof" box's first byte
    uint64_t moofEnd;       // just past it, as declared
    uint64_t claimLimit;    // packet bytes all fragments together may claim
    uint64_t dataEnd;       // end of the data of the last track fragment read
    uint32_t firstNewEntry; // time-to-sample entries from here on may be merged
    bool beyondFile;        // a run claimed more packet bytes than the file holds
};

// Grows a table to room for needed entries (doubling), false when out of memory.
bool Reserve(void **array, uint32_t *capacity, uint64_t needed, size_t entryBytes) {
    if (needed <= *capacity) return true;
    if (needed > UINT32_MAX) return false;
    uint64_t grown = uint64_t(*capacity) * 2;
    if (grown < 64) grown = 64;
    if (grown < needed) grown = needed;
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    if (grown * entryBytes > SIZE_MAX) return false;
    void *bigger = realloc(*array, size_t(grown * entryBytes));
    if (bigger == nullptr) return false;
    *array = bigger;
    *capacity = uint32_t(grown);
    return true;
}

bool ReserveTimeToSample(TrackTables *t, uint64_t needed) {
    void *array = t->timeToSample;
    const bool ok =
        Reserve(&array, &t->fragments.timeToSampleCapacity, needed, sizeof(TimeToSampleEntry));
    t->timeToSample = static_cast<TimeToSampleEntry *>(array);
    return ok;
}
bool ReservePacketSizes(TrackTables *t, uint64_t needed) {
    void *array = t->packetSizes;
    const bool ok = Reserve(&array, &t->fragments.packetSizeCapacity, needed, sizeof(uint32_t));
    t->packetSizes = static_cast<uint32_t *>(array);
    return ok;
}
bool ReserveChunks(TrackTables *t) {
    void *offsets = t->chunkOffsets;
    bool ok = Reserve(&offsets, &t->fragments.chunkOffsetCapacity,
                      uint64_t(t->chunkOffsetCount) + 1, sizeof(uint64_t));
    t->chunkOffsets = static_cast<uint64_t *>(offsets);
    void *runs = t->sampleToChunk;
    ok = ok && Reserve(&runs, &t->fragments.sampleToChunkCapacity,
                       uint64_t(t->sampleToChunkCount) + 1, sizeof(SampleToChunkEntry));
    t->sampleToChunk = static_cast<SampleToChunkEntry *>(runs);
    return ok;
}

// One more chunk, at offset, holding packets packets (> 0): a new
// sample-to-chunk entry only when its count differs from the last run's.
bool AppendChunk(TrackTables *t, uint64_t offset, uint32_t packets) {
    if (!ReserveChunks(t)) return false;
    t->chunkOffsets[t->chunkOffsetCount++] = offset;
    const uint32_t count = t->sampleToChunkCount;
    if (count == 0 || t->sampleToChunk[count - 1].packetsPerChunk != packets) {
        t->sampleToChunk[count].firstChunk = t->chunkOffsetCount;
        t->sampleToChunk[count].packetsPerChunk = packets;
        t->sampleToChunkCount = count + 1;
    }
    return true;
}

// One packet's duration, joined to the last run when it is the same and the
// run was made by this read (earlier runs may already count frames).
bool AppendDuration(FragmentWalk &w, uint32_t duration) {
    TrackTables *t = w.tables;
    const uint32_t count = t->timeToSampleCount;
    if (count > w.firstNewEntry && t->timeToSample[count - 1].packetDuration == duration &&
        t->timeToSample[count - 1].runLength != UINT32_MAX) {
        t->timeToSample[count - 1].runLength += 1;
        return true;
    }
    if (!ReserveTimeToSample(t, uint64_t(count) + 1)) return false;
    t->timeToSample[count].runLength = 1;
    t->timeToSample[count].packetDuration = duration;
    t->timeToSampleCount = count + 1;
    return true;
}

bool Claim(FragmentWalk &w, uint64_t bytes) {
    MovieFragments &f = w.tables->fragments;
    if (bytes > w.claimLimit || f.mediaClaimed > w.claimLimit - bytes) {
        w.beyondFile = true;
        return false;
    }
    f.mediaClaimed += bytes;
    return true;
}

// Reads a child header at position at of a box ending at end; false when it
// cannot be a child there or the file ends first.
bool ReadChildAt(HostFile file, uint64_t at, uint64_t end, uint32_t *size, uint32_t *type) {
    if (end - at < kBoxHeader) return false;
    if (FilePos(file, PosCurrent) != at && !MoveArriving(file, int64_t(at))) return false;
    if (!ReadBoxHeaderArriving(file, size, type)) return false;
    return *size >= kBoxHeader && *size <= end - at;
}

// The defaults of a track: its "trex", when the movie box had one.
TrackFragmentDefaults DefaultsOf(const MovieFragments &f, uint32_t trackId) {
    for (uint32_t i = 0; i < f.defaultsCount; ++i)
        if (f.defaults[i].trackId == trackId) return f.defaults[i];
    TrackFragmentDefaults none = {trackId, 0, 0};
    return none;
}

// What a "tfhd" says, with the "trex" defaults under it.
struct TrackFragment {
    bool ours;         // the ALAC track's
    uint64_t base;     // base data offset
    uint32_t duration; // default packet duration, media units
    uint32_t size;     // default packet size, bytes
    uint64_t runEnd;   // end of the data of the last run read; base before the first
};

// A "trun" of size bytes whose header has been read. Reads its entries and,
// for the ALAC track, appends its packets.
bool ReadTrackRun(FragmentWalk &w, TrackFragment &tf, uint32_t size) {
    HostFile file = w.file;
    bool ok = true;
    const uint32_t versionFlags = ReadU32Arriving(file, &ok);
    const uint32_t count = ReadU32Arriving(file, &ok);
    if (!ok) return false;
    const uint32_t flags = versionFlags & 0xffffff;
    uint64_t used = kBoxHeader + 8;
    int32_t dataOffset = 0;
    if (flags & kDataOffset) {
        dataOffset = int32_t(ReadU32Arriving(file, &ok));
        used += 4;
    }
    if (flags & kFirstSampleFlags) {
        ReadU32Arriving(file, &ok);
        used += 4;
    }
    if (!ok || used > size) return false;
    const uint32_t entryWords = __builtin_popcount(
        flags & (kSampleDuration | kSampleSize | kSampleFlags | kSampleCompositionOffset));
    const uint64_t entryBytes = uint64_t(entryWords) * 4;
    if (uint64_t(count) * entryBytes > size - used) return false;

    uint64_t start = tf.runEnd;
    if (flags & kDataOffset) {
        // Signed: data may lie before the "moof" (a base of its own).
        if (dataOffset < 0 && uint64_t(-int64_t(dataOffset)) > tf.base) return false;
        start = tf.base + uint64_t(int64_t(dataOffset));
    }
    if (start > uint64_t(INT64_MAX)) return false;

    TrackTables *t = w.tables;
    const bool keep = tf.ours && count != 0;
    const uint32_t firstPacket = t->packetCount;
    if (keep) {
        // With sizes in the entries, the count is bounded by the box; without,
        // the packets' bytes are claimed before anything is allocated.
        if (!(flags & kSampleSize) &&
            !Claim(w,
                   uint64_t(count) * (tf.size > kLeastPacketClaim ? tf.size : kLeastPacketClaim)))
            return false;
        if (!ReservePacketSizes(t, uint64_t(firstPacket) + count)) return false;
    }
    uint64_t dataBytes = 0;
    if (!keep && entryBytes == 0) {
        // Another track's run without entries: its data's length at once,
        // however many packets it declares.
        tf.runEnd = start + uint64_t(count) * tf.size;
        return true;
    }
    uint8_t piece[4096];
    const uint32_t perPiece = entryBytes != 0 ? uint32_t(sizeof piece / entryBytes) : count;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < perPiece ? count - done : perPiece;
        const uint32_t bytes = uint32_t(n * entryBytes);
        if (bytes != 0 && ReadArriving(file, bytes, piece) != bytes) return false;
        for (uint32_t e = 0; e < n; ++e) {
            const uint8_t *entry = piece + e * entryBytes;
            uint32_t duration = tf.duration, packetSize = tf.size;
            if (flags & kSampleDuration) {
                duration = LoadU32BE(entry);
                entry += 4;
            }
            if (flags & kSampleSize) packetSize = LoadU32BE(entry);
            dataBytes += packetSize;
            if (!keep) continue;
            if ((flags & kSampleSize) &&
                !Claim(w, packetSize > kLeastPacketClaim ? packetSize : kLeastPacketClaim))
                return false;
            if (!AppendDuration(w, duration)) return false;
            t->packetSizes[t->packetCount++] = packetSize;
        }
        done += n;
    }
    if (keep && !AppendChunk(t, start, count)) {
        t->packetCount = firstPacket;
        return false;
    }
    tf.runEnd = start + dataBytes; // at most 2^32 packets of under 2^32 bytes past start
    return true;
}

// A "traf" whose payload runs from at to end.
bool ReadTrackFragment(FragmentWalk &w, uint64_t at, uint64_t end) {
    HostFile file = w.file;
    const MovieFragments &f = w.tables->fragments;
    TrackFragment tf = {false, w.dataEnd, 0, 0, w.dataEnd};
    bool described = false; // a "tfhd" came first
    while (at != end) {
        uint32_t size, type;
        if (!ReadChildAt(file, at, end, &size, &type)) return false;
        if (type == kTfhd && !described) {
            bool ok = true;
            const uint32_t flags = ReadU32Arriving(file, &ok) & 0xffffff;
            const uint32_t trackId = ReadU32Arriving(file, &ok);
            uint32_t used = kBoxHeader + 8;
            const TrackFragmentDefaults d = DefaultsOf(f, trackId);
            tf.ours = trackId == w.tables->trackId;
            tf.duration = d.duration;
            tf.size = d.size;
            tf.base = (flags & kDefaultBaseIsMoof) ? w.moofStart : w.dataEnd;
            if (flags & kBaseDataOffset) {
                const uint64_t high = ReadU32Arriving(file, &ok);
                tf.base = high << 32 | ReadU32Arriving(file, &ok);
                used += 8;
            }
            if (flags & kDescriptionIndex) {
                ReadU32Arriving(file, &ok); // the single sample description is the ALAC one
                used += 4;
            }
            if (flags & kDefaultDuration) {
                tf.duration = ReadU32Arriving(file, &ok);
                used += 4;
            }
            if (flags & kDefaultSize) {
                tf.size = ReadU32Arriving(file, &ok);
                used += 4;
            }
            if (flags & kDefaultFlags) {
                ReadU32Arriving(file, &ok);
                used += 4;
            }
            if (!ok || used > size) return false;
            tf.runEnd = tf.base;
            described = true;
        } else if (type == kTrun && described) {
            if (!ReadTrackRun(w, tf, size)) return false;
        }
        // "tfdt" and every other box: what the runs say is all that is played.
        at += size;
    }
    if (described) w.dataEnd = tf.runEnd;
    return true;
}

bool ReadMovieFragment(FragmentWalk &w) {
    uint64_t at = w.moofStart + kBoxHeader;
    while (at != w.moofEnd) {
        uint32_t size, type;
        if (!ReadChildAt(w.file, at, w.moofEnd, &size, &type)) return false;
        if (type == kTraf && !ReadTrackFragment(w, at + kBoxHeader, at + size)) return false;
        at += size; // "mfhd" and anything else
    }
    return true;
}

// The first "sidx" of the ALAC track: the duration of everything it indexes.
// payload bytes follow its header at the read position.
void ReadSegmentIndex(HostFile file, TrackTables *tables, uint64_t payload) {
    MovieFragments &f = tables->fragments;
    uint8_t head[32];
    if (payload < 24 || ReadArriving(file, 4, head) != 4) return;
    const bool wide = head[0] != 0;
    const uint32_t fixed = wide ? 32 : 24; // through the reference count
    if (payload < fixed || ReadArriving(file, fixed - 4, head + 4) != fixed - 4) return;
    if (LoadU32BE(head + 4) != tables->trackId) return;
    const uint32_t scale = LoadU32BE(head + 8);
    const uint32_t references = uint32_t(head[fixed - 2]) << 8 | head[fixed - 1];
    if (scale == 0 || uint64_t(references) * 12 > payload - fixed) return;
    uint64_t duration = 0;
    for (uint32_t r = 0; r < references; ++r) {
        uint8_t entry[12];
        if (ReadArriving(file, 12, entry) != 12) return;
        duration += LoadU32BE(entry + 4);
    }
    f.indexTimeScale = scale;
    f.indexDuration = duration;
}

// Whether bytes up to end have arrived: FragmentsAdded for yes; with
// FragmentsIfArrived, FragmentsWaiting while the download brings them, and
// FragmentsEnded once it is over without them.
FragmentResult Arrived(HostFile file, uint64_t end, FragmentReading how) {
    if (how != FragmentsIfArrived) return FragmentsAdded; // the reads wait
    uint64_t available;
    switch (ArrivalOf(file, end, &available)) {
    case ArrivalComing:
        return FragmentsWaiting;
    case ArrivalOver:
        return FragmentsEnded;
    default:
        return FragmentsAdded;
    }
}

bool HasPacketToRead(const TrackTables *t) {
    return t->packetCount != 0 && t->fragments.movieChunkPending == 0;
}

} // namespace

void StartMovieFragments(TrackTables *t, uint64_t nextBox, uint64_t mediaDataPosition) {
    MovieFragments &f = t->fragments;
    f.nextBox = nextBox;
    f.ended = 0;
    // Packets every table describes: sizes and durations...
    uint64_t ignoredDuration, ignoredSize;
    uint32_t packets = SumDescribedPackets(t, &ignoredDuration, &ignoredSize);
    // ...and chunks: what chunks 1..N hold by the sample-to-chunk runs.
    if (t->chunkOffsetCount != 0) {
        uint64_t held = 0;
        const uint64_t chunks = t->chunkOffsetCount;
        for (uint32_t e = 0; e < t->sampleToChunkCount; ++e) {
            const uint64_t first = t->sampleToChunk[e].firstChunk;
            const uint64_t next = e + 1 < t->sampleToChunkCount
                                      ? uint64_t(t->sampleToChunk[e + 1].firstChunk)
                                      : chunks + 1;
            const uint64_t from = first < 1 ? 1 : first;
            const uint64_t to = next < chunks + 1 ? next : chunks + 1;
            if (to > from) held += (to - from) * t->sampleToChunk[e].packetsPerChunk;
        }
        if (held < packets) packets = uint32_t(held);
    }
    // The time-to-sample runs cut to exactly those packets, as
    // SumDescribedPackets assigns packets to them.
    uint32_t kept = 0, covered = 0, total = 0;
    for (uint32_t e = 0; e < t->timeToSampleCount && covered < packets; ++e) {
        total += t->timeToSample[e].runLength;
        if (total <= covered) continue;
        const uint32_t end = total < packets ? total : packets;
        t->timeToSample[kept].runLength = end - covered;
        t->timeToSample[kept].packetDuration = t->timeToSample[e].packetDuration;
        ++kept;
        covered = end;
    }
    t->timeToSampleCount = kept;
    t->packetCount = packets;
    if (t->chunkOffsetCount == 0) {
        t->sampleToChunkCount = 0; // without offsets the runs place nothing
        f.movieChunkPending = packets;
    }
    f.timeToSampleCapacity = t->timeToSampleCount;
    f.packetSizeCapacity = t->packetCount;
    f.chunkOffsetCapacity = t->chunkOffsetCount;
    f.sampleToChunkCapacity = t->sampleToChunkCount;
    if (f.movieChunkPending != 0 && mediaDataPosition != kNoPosition) {
        if (AppendChunk(t, mediaDataPosition, f.movieChunkPending)) f.movieChunkPending = 0;
    }
}

FragmentResult ReadMoreFragments(HostFile file, TrackTables *t, FragmentReading how) {
    MovieFragments &f = t->fragments;
    const uint32_t firstNewEntry = t->timeToSampleCount;
    const uint32_t firstNewPacket = t->packetCount;
    // A broken fragment adds nothing: the tables go back to what they were
    // before it, and no fragment is read after it.
    uint32_t keptEntries = 0, keptPackets = 0, keptChunks = 0, keptRuns = 0;
    uint64_t keptClaims = 0;
    auto broken = [&]() {
        t->timeToSampleCount = keptEntries;
        t->packetCount = keptPackets;
        t->chunkOffsetCount = keptChunks;
        t->sampleToChunkCount = keptRuns;
        f.mediaClaimed = keptClaims;
        f.ended = 1;
        return FragmentsBroken;
    };
    for (;;) {
        if (f.ended) return t->packetCount != firstNewPacket ? FragmentsAdded : FragmentsEnded;
        if (how == FragmentsToAPacket && HasPacketToRead(t)) return FragmentsAdded;
        if (how == FragmentsIfArrived && t->packetCount != firstNewPacket) return FragmentsAdded;
        const uint64_t at = f.nextBox;
        const uint64_t fileEnd = FilePos(file, PosEnd);
        if ((fileEnd != kNoPosition && at >= fileEnd) || at > uint64_t(INT64_MAX)) {
            f.ended = 1;
            continue;
        }
        FragmentResult arrived = Arrived(file, at + kLargeBoxHeader, how);
        // A box of 8 bytes may end the file; fewer than 16 is enough then.
        if (arrived != FragmentsAdded && fileEnd != kNoPosition && fileEnd - at < kLargeBoxHeader)
            arrived = Arrived(file, fileEnd, how);
        if (arrived == FragmentsWaiting) return FragmentsWaiting;
        uint32_t size32, type;
        if (arrived == FragmentsEnded ||
            (FilePos(file, PosCurrent) != at && !MoveArriving(file, int64_t(at))) ||
            !ReadBoxHeaderArriving(file, &size32, &type)) {
            f.ended = 1; // the file ends here
            continue;
        }
        uint64_t size = size32, headerBytes = kBoxHeader;
        if (size32 == 1) {
            uint8_t large[8];
            if (ReadArriving(file, 8, large) != 8) {
                f.ended = 1;
                continue;
            }
            size = uint64_t(LoadU32BE(large)) << 32 | LoadU32BE(large + 4);
            headerBytes = kLargeBoxHeader;
        } else if (size32 == 0 && fileEnd != kNoPosition) {
            size = fileEnd - at; // the last box
        }
        if (size < headerBytes || size > uint64_t(INT64_MAX) - at) {
            f.ended = 1; // not a box: nothing after it can be found
            continue;
        }
        if (type == kMoof) {
            // A fragment before the movie's own packets have a place would
            // take their chunk numbers.
            if (size32 == 1 || size > UINT32_MAX || f.movieChunkPending != 0) {
                f.ended = 1;
                return FragmentsBroken;
            }
            arrived = Arrived(file, at + size, how);
            if (arrived == FragmentsWaiting) return FragmentsWaiting;
            if (arrived == FragmentsEnded) {
                f.ended = 1;
                continue;
            }
            FragmentWalk w;
            w.file = file;
            w.tables = t;
            w.moofStart = at;
            w.moofEnd = at + size;
            w.claimLimit = fileEnd != kNoPosition ? fileEnd : w.moofEnd + kUnknownLengthMediaBudget;
            w.dataEnd = at;
            w.firstNewEntry = firstNewEntry;
            w.beyondFile = false;
            keptEntries = t->timeToSampleCount;
            keptPackets = t->packetCount;
            keptChunks = t->chunkOffsetCount;
            keptRuns = t->sampleToChunkCount;
            keptClaims = f.mediaClaimed;
            if (!ReadMovieFragment(w)) {
                // Packets beyond the end of the file (one cut short) end the
                // fragments before them; a file with none before is broken.
                broken();
                if (!w.beyondFile || t->packetCount == 0) return FragmentsBroken;
                return t->packetCount != firstNewPacket ? FragmentsAdded : FragmentsEnded;
            }
        } else if (type == kMdat && f.movieChunkPending != 0) {
            if (!AppendChunk(t, at + headerBytes, f.movieChunkPending)) {
                f.ended = 1;
                return FragmentsBroken;
            }
            f.movieChunkPending = 0;
        } else if (type == kSidx && f.indexTimeScale == 0 && t->chunkOffsetCount == 0) {
            ReadSegmentIndex(file, t, size - headerBytes);
        }
        if (size32 == 0) {
            f.ended = 1; // ran to the end of the file
            continue;
        }
        f.nextBox = at + size;
    }
}
