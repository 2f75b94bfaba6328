// One forward pass over an MPEG-4 file's boxes to the ALAC track: its magic
// cookie and sample tables go into the TrackTables, and the file is left at
// the track's first packet.
//
// Every size and count comes from the file and is hostile. The walk stays
// finite and memory-safe on any input because:
//   - inside the movie box every child consumes at least 2 bytes of its
//     parent's remaining count, and every loop ends when that count does;
//   - a container whose declared size cannot hold its own header (2..7) is
//     never walked into;
//   - a table or cookie is read only when its bytes fit between the read
//     position and the end of the file, and all the tables and cookies of one
//     movie box together may not need more bytes than the movie box holds
//     (a table may run past its own box, but overlapping tables would
//     otherwise make the work grow with the square of the file size);
//   - table arrays grow as their bytes arrive, so memory never runs ahead of
//     what the file has actually delivered;
//   - after a movie box the walk stands at its declared end, so top-level
//     boxes never overlap one another.
//
// A movie box with "mvex" opens a fragmented file: the walk goes on through
// the top-level boxes after it and reads the ALAC track's movie fragments into
// the tables (movie_fragments.h) before it moves the file to the first packet;
// a download is read only up to its first fragment, the rest as delivery
// reaches it.
//
// A file that is still arriving (a download) is walked as its bytes come: the
// walk's reads and moves wait for data on its way (file_io.h), so that a
// valid file is never refused only because the network is slower than the
// walk. A download that ends, or brings nothing for the stall bound, before
// the walk has what it needs fails the walk like a file that ends there.
#include "container/box_walker.h"

#include "container/file_io.h"
#include "container/movie_fragments.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kFtyp = MakeFourCC("ftyp");
constexpr uint32_t kMdat = MakeFourCC("mdat");
constexpr uint32_t kMoov = MakeFourCC("moov");
constexpr uint32_t kTrak = MakeFourCC("trak");
constexpr uint32_t kMdia = MakeFourCC("mdia");
constexpr uint32_t kMdhd = MakeFourCC("mdhd");
constexpr uint32_t kMinf = MakeFourCC("minf");
constexpr uint32_t kStbl = MakeFourCC("stbl");
constexpr uint32_t kStsd = MakeFourCC("stsd");
constexpr uint32_t kStts = MakeFourCC("stts");
constexpr uint32_t kStsz = MakeFourCC("stsz");
constexpr uint32_t kStco = MakeFourCC("stco");
constexpr uint32_t kCo64 = MakeFourCC("co64");
constexpr uint32_t kWave = MakeFourCC("wave");
constexpr uint32_t kStsc = MakeFourCC("stsc");
constexpr uint32_t kAlac = MakeFourCC("alac");
constexpr uint32_t kMvhd = MakeFourCC("mvhd");
constexpr uint32_t kTkhd = MakeFourCC("tkhd");
constexpr uint32_t kMvex = MakeFourCC("mvex");
constexpr uint32_t kTrex = MakeFourCC("trex");
constexpr uint32_t kMehd = MakeFourCC("mehd");

// Bytes from the start of a box (or sample entry) to what the walk reads next.
constexpr uint32_t kTableHeader = 16;       // box header, version and flags, entry count
constexpr uint32_t kSizeTableHeader = 20;   // box header, version and flags, constant size, count
constexpr uint32_t kFileTypeFixed = 16;     // box header, major brand, minor version
constexpr uint32_t kSampleEntryHeader = 8;  // entry size and format
constexpr uint32_t kSampleEntryFields = 36; // bytes of an audio sample entry before its cookie
// Bytes before the extensions (the cookie) in a QuickTime sound description,
// by its version (entry offset 16): version 1 adds four u32 words, version 2
// replaces the audio fields by a 36-byte record of its own after them.
constexpr uint32_t kSoundVersion1Fields = 52;
constexpr uint32_t kSoundVersion2Fields = 72;
// "mdhd" bytes between the box header and the time scale: version and flags,
// then the creation and modification times of 4 (version 0) or 8 bytes each.
constexpr uint32_t kMediaHeaderScaleV0 = 12;
constexpr uint32_t kMediaHeaderScaleV1 = 20;

static_assert(sizeof(TimeToSampleEntry) == 8, "two packed u32 words");
static_assert(sizeof(SampleToChunkEntry) == 8, "two packed u32 words");

// What a step of the walk tells its caller.
enum Step {
    StepOk,      // go on with the next box
    StepAbandon, // the track is unusable: move to its end and go on with the movie box
    StepFail,    // the file is unusable: the walk returns 0
};

struct Walk {
    HostFile file;
    TrackTables *tables;
    uint64_t fileLength;  // bytes; kNoPosition when the host cannot tell
    uint64_t movieEnd;    // position just past the movie box being walked, as declared
    uint64_t tableBudget; // bytes the tables and cookies of this movie box may still take
};

// Bytes from the read position to the end of the file: all that a table or
// cookie starting here may occupy. Unlimited when the length is unknown; the
// movie box's budget still bounds it then.
uint64_t RoomAhead(const Walk &w) {
    if (w.fileLength == kNoPosition) return kNoPosition;
    const uint64_t position = FilePos(w.file, PosCurrent);
    return position < w.fileLength ? w.fileLength - position : 0;
}

// Claims bytes of the file for a table or cookie; false when they are not there.
bool ClaimTableBytes(Walk &w, uint64_t bytes) {
    if (bytes > RoomAhead(w) || bytes > w.tableBudget) return false;
    w.tableBudget -= bytes;
    return true;
}

// Every read and move of the walk waits for a download's data (file_io.h).
// A move by a displacement, true when it was made.
bool WalkSkip(HostFile file, int64_t displacement) {
    // Wrapping addition: a target the move refuses rather than undefined behaviour.
    return MoveArriving(file, int64_t(FilePos(file, PosCurrent) + uint64_t(displacement)));
}

// The move that takes the file from where a table's entries ended to the end
// of its box: forward over trailing bytes, backward when the count ran past
// the box. Its result is not needed: a failed move leaves the file where the
// sizes of the following boxes will show it to be wrong.
void MoveByLeftover(HostFile file, int64_t leftover) {
    if (leftover != 0) WalkSkip(file, leftover);
}

// How one entry of a table goes from the file's bytes into its array.
typedef void (*StoreEntry)(const uint8_t *entry, uint8_t *kept);

// Time-to-sample and sample-to-chunk entries: the first two words.
void StoreTwoWords(const uint8_t *entry, uint8_t *kept) {
    const uint32_t words[2] = {LoadU32BE(entry), LoadU32BE(entry + 4)};
    memcpy(kept, words, sizeof words);
}
void StoreWord(const uint8_t *entry, uint8_t *kept) {
    const uint32_t word = LoadU32BE(entry);
    memcpy(kept, &word, sizeof word);
}
// Chunk offsets, 32-bit ("stco") or 64-bit ("co64"), kept as u64.
void StoreOffset32(const uint8_t *entry, uint8_t *kept) {
    const uint64_t offset = LoadU32BE(entry);
    memcpy(kept, &offset, sizeof offset);
}
void StoreOffset64(const uint8_t *entry, uint8_t *kept) {
    const uint64_t offset = uint64_t(LoadU32BE(entry)) << 32 | LoadU32BE(entry + 4);
    memcpy(kept, &offset, sizeof offset);
}

// Reads count entries of entryBytes (4, 8 or 12) and keeps keptBytes of each,
// as store makes them, in a malloc'd array (null for 0 entries). The array
// grows by doubling as pieces arrive, so its size never exceeds twice what
// has been read (times keptBytes / entryBytes). A short read means the file
// ended inside the table: StepFail, nothing kept.
Step ReadEntryTable(HostFile file, uint32_t count, uint32_t entryBytes, uint32_t keptBytes,
                    StoreEntry store, void **out) {
    *out = nullptr;
    if (count == 0) return StepOk;
    uint8_t piece[3072]; // 256 entries of 12 bytes, 384 of 8, 768 of 4
    const uint32_t entriesPerPiece = sizeof piece / entryBytes;
    uint8_t *table = nullptr;
    uint32_t capacity = 0; // entries
    uint32_t done = 0;     // entries stored
    while (done < count) {
        const uint32_t n = count - done < entriesPerPiece ? count - done : entriesPerPiece;
        if (n > capacity - done) {
            uint64_t grown = capacity != 0 ? uint64_t(capacity) * 2 : 1024;
            if (grown > count) grown = count;
            const uint64_t bytes = grown * keptBytes;
            if (bytes > SIZE_MAX) {
                free(table);
                return StepFail;
            }
            uint8_t *bigger = static_cast<uint8_t *>(realloc(table, size_t(bytes)));
            if (bigger == nullptr) {
                free(table);
                return StepFail;
            }
            table = bigger;
            capacity = uint32_t(grown);
        }
        if (ReadArriving(file, n * entryBytes, piece) != n * entryBytes) {
            free(table);
            return StepFail;
        }
        uint8_t *dst = table + size_t(done) * keptBytes;
        for (uint32_t e = 0; e < n; ++e) {
            store(piece + e * entryBytes, dst);
            dst += keptBytes;
        }
        done += n;
    }
    *out = table;
    return StepOk;
}

// "stts", "stco", "co64", "stsc" and a "stsz" with a size table: version and
// flags, the count, then the entries. size is the box's declared size,
// headerBytes the bytes before the entries.
Step ReadTable(Walk &w, uint32_t size, uint32_t headerBytes, uint32_t count, uint32_t entryBytes,
               uint32_t keptBytes, StoreEntry store, void **out) {
    const uint64_t tableBytes = uint64_t(count) * entryBytes;
    if (!ClaimTableBytes(w, tableBytes)) return StepFail;
    if (ReadEntryTable(w.file, count, entryBytes, keptBytes, store, out) != StepOk) return StepFail;
    MoveByLeftover(w.file, int64_t(size) - int64_t(headerBytes) - int64_t(tableBytes));
    return StepOk;
}

Step ReadTimeToSample(Walk &w, uint32_t size) {
    ReadU32Arriving(w.file); // version and flags
    const uint32_t count = ReadU32Arriving(w.file);
    void *entries;
    if (ReadTable(w, size, kTableHeader, count, 8, 8, StoreTwoWords, &entries) != StepOk)
        return StepFail;
    free(w.tables->timeToSample);
    w.tables->timeToSample = static_cast<TimeToSampleEntry *>(entries);
    w.tables->timeToSampleCount = count;
    return StepOk;
}

// "stco" (offsetBytes 4) or "co64" (8): either replaces the chunk offsets.
Step ReadChunkOffsets(Walk &w, uint32_t size, uint32_t offsetBytes) {
    ReadU32Arriving(w.file); // version and flags
    const uint32_t count = ReadU32Arriving(w.file);
    void *entries;
    if (ReadTable(w, size, kTableHeader, count, offsetBytes, 8,
                  offsetBytes == 8 ? StoreOffset64 : StoreOffset32, &entries) != StepOk)
        return StepFail;
    free(w.tables->chunkOffsets);
    w.tables->chunkOffsets = static_cast<uint64_t *>(entries);
    w.tables->chunkOffsetCount = count;
    return StepOk;
}

Step ReadSampleToChunk(Walk &w, uint32_t size) {
    ReadU32Arriving(w.file); // version and flags
    const uint32_t count = ReadU32Arriving(w.file);
    void *entries; // the third word of each entry, the description index, is dropped
    if (ReadTable(w, size, kTableHeader, count, 12, 8, StoreTwoWords, &entries) != StepOk)
        return StepFail;
    free(w.tables->sampleToChunk);
    w.tables->sampleToChunk = static_cast<SampleToChunkEntry *>(entries);
    w.tables->sampleToChunkCount = count;
    return StepOk;
}

// A constant size c with count n stands for n packets of c bytes each: the
// size table is filled with c, so that every lookup works as for a stored
// table. The n packets must fit in the file (n × c bytes, or the fixed budget
// when the file's length is unknown), and so must the 4n bytes of the table.
Step ReadPacketSizes(Walk &w, uint32_t size) {
    ReadU32Arriving(w.file); // version and flags
    const uint32_t constantSize = ReadU32Arriving(w.file);
    const uint32_t count = ReadU32Arriving(w.file);
    uint32_t *sizes = nullptr;
    if (constantSize == 0) {
        void *entries;
        if (ReadTable(w, size, kSizeTableHeader, count, 4, 4, StoreWord, &entries) != StepOk)
            return StepFail;
        sizes = static_cast<uint32_t *>(entries);
    } else {
        const uint64_t limit =
            w.fileLength != kNoPosition ? w.fileLength : kUnknownLengthMediaBudget;
        const uint64_t perPacket = constantSize > 4 ? constantSize : 4;
        if (uint64_t(count) * perPacket > limit) return StepFail;
        if (count != 0) {
            sizes = static_cast<uint32_t *>(malloc(size_t(count) * 4));
            if (sizes == nullptr) return StepFail;
            for (uint32_t i = 0; i < count; ++i)
                sizes[i] = constantSize;
        }
        MoveByLeftover(w.file, int64_t(size) - kSizeTableHeader);
    }
    free(w.tables->packetSizes);
    w.tables->packetSizes = sizes;
    w.tables->packetCount = count;
    return StepOk;
}

// Where the cookie lies in a sample entry's extensions: the payload of a
// "wave" box (QuickTime: "frma", the "alac" atom, a terminator) when there is
// one, else all of them (the "alac" atom of an MPEG-4 file).
void FindCookie(const uint8_t *extensions, uint32_t length, uint32_t *start, uint32_t *size) {
    *start = 0;
    *size = length;
    for (uint32_t at = 0; length - at >= kBoxHeader;) {
        const uint32_t boxSize = LoadU32BE(extensions + at);
        if (boxSize < kBoxHeader || boxSize > length - at) return;
        uint32_t type;
        memcpy(&type, extensions + at + 4, 4);
        if (type == kWave) {
            *start = at + kBoxHeader;
            *size = boxSize - kBoxHeader;
            return;
        }
        at += boxSize;
    }
}

// The single "alac" sample entry: its fixed fields, of the length its sound
// description version gives (0, 1 or 2), are passed over, and its extensions
// give the magic cookie.
Step ReadSampleDescription(Walk &w, uint32_t size) {
    ReadU32Arriving(w.file); // version and flags
    if (ReadU32Arriving(w.file) != 1) return StepAbandon;
    const uint32_t entrySize = ReadU32Arriving(w.file);
    if (ReadFourCCArriving(w.file) != kAlac) return StepAbandon;
    // Too short to hold its own fields: no cookie can be taken from it.
    if (entrySize < kSampleEntryFields) return StepAbandon;
    // Reserved, reference index, audio fields.
    uint8_t fields[kSoundVersion2Fields - kSampleEntryHeader];
    const uint32_t baseFields = kSampleEntryFields - kSampleEntryHeader;
    if (ReadArriving(w.file, baseFields, fields) != baseFields) return StepFail; // file ended
    // The sound description version, at entry offset 16.
    const uint32_t version = uint32_t(fields[8]) << 8 | fields[9];
    const uint32_t fixed = version == 0   ? kSampleEntryFields
                           : version == 1 ? kSoundVersion1Fields
                           : version == 2 ? kSoundVersion2Fields
                                          : 0;
    if (fixed == 0 || entrySize < fixed) return StepAbandon; // a layout we cannot read
    const uint32_t more = fixed - kSampleEntryFields;
    if (more != 0 && ReadArriving(w.file, more, fields + baseFields) != more) return StepFail;

    const uint32_t extensionLength = entrySize - fixed;
    if (!ClaimTableBytes(w, extensionLength)) return StepFail;
    uint8_t *cookie = nullptr;
    uint32_t cookieLength = 0;
    if (extensionLength != 0) {
        cookie = static_cast<uint8_t *>(calloc(extensionLength, 1));
        if (cookie == nullptr) return StepFail;
        ReadArriving(w.file, extensionLength, cookie); // bytes that do not arrive stay zero
        uint32_t start;
        FindCookie(cookie, extensionLength, &start, &cookieLength);
        if (start != 0) memmove(cookie, cookie + start, cookieLength);
    }
    free(w.tables->cookie);
    w.tables->cookie = cookie;
    w.tables->cookieLength = cookieLength;
    // A well-formed single-entry box ends with its entry; anything else is
    // passed to its declared end like the tables.
    MoveByLeftover(w.file, int64_t(size) - kTableHeader - int64_t(entrySize));
    return StepOk;
}

// The media header's time scale, the unit of the time-to-sample durations.
// A box too short to hold it gives none. size is the declared size (>= 2).
void ReadMediaHeader(Walk &w, uint32_t size) {
    w.tables->mediaTimeScale = 0;
    int64_t consumed = 0;
    if (size >= kBoxHeader + 4) {
        uint8_t head[kMediaHeaderScaleV1 + 4];
        if (ReadArriving(w.file, 4, head) == 4) {
            consumed = 4;
            const uint32_t before = head[0] == 1 ? kMediaHeaderScaleV1 : kMediaHeaderScaleV0;
            if (size >= kBoxHeader + before + 4 &&
                ReadArriving(w.file, before, head + 4) == before) {
                consumed = before + 4;
                w.tables->mediaTimeScale = LoadU32BE(head + before);
            }
        }
    }
    MoveByLeftover(w.file, int64_t(size) - kBoxHeader - consumed);
}

// Reads a child header inside a container with `remaining` payload bytes left;
// false for a size that cannot be a child there, or when the file ends inside
// the header.
bool ReadChild(HostFile file, int64_t *remaining, uint32_t *size, uint32_t *type) {
    if (!ReadBoxHeaderArriving(file, size, type)) return false;
    if (*size < 2 || int64_t(*size) > *remaining) return false;
    *remaining -= *size;
    return true;
}

void SkipChild(HostFile file, uint32_t size) {
    WalkSkip(file, int64_t(size) - kBoxHeader);
}

// The first count words of a box of declared size (>= 2) whose header has been
// read, as many as it holds (the rest stay as they were); the file is then
// moved to the box's end.
void ReadHeaderWords(Walk &w, uint32_t size, uint32_t *words, uint32_t count) {
    const int64_t payload = int64_t(size) - kBoxHeader;
    int64_t consumed = 0;
    for (uint32_t i = 0; i < count && payload - consumed >= 4; ++i) {
        uint8_t bytes[4];
        if (ReadArriving(w.file, 4, bytes) != 4) break;
        words[i] = LoadU32BE(bytes);
        consumed += 4;
    }
    MoveByLeftover(w.file, payload - consumed);
}

// "mvex": the defaults of each track's fragments ("trex") and the fragments'
// expected duration ("mehd"). Its children must fit in it like the movie
// box's own.
Step ReadMovieExtends(Walk &w, int64_t remaining) {
    MovieFragments &f = w.tables->fragments;
    f.present = 1;
    while (remaining != 0) {
        uint32_t size, type;
        if (!ReadChild(w.file, &remaining, &size, &type)) return StepFail;
        if (type == kTrex) {
            // version and flags, track, description index, duration, size, flags
            uint32_t words[6] = {};
            ReadHeaderWords(w, size, words, 6);
            if (size >= kBoxHeader + 24 && f.defaultsCount < kKeptTrackDefaults) {
                TrackFragmentDefaults &d = f.defaults[f.defaultsCount++];
                d.trackId = words[1];
                d.duration = words[3];
                d.size = words[4];
            }
        } else if (type == kMehd) {
            uint32_t words[3] = {};
            ReadHeaderWords(w, size, words, 3);
            f.expectedDuration =
                (words[0] >> 24) == 1 ? uint64_t(words[1]) << 32 | words[2] : uint64_t(words[1]);
        } else {
            SkipChild(w.file, size);
        }
    }
    return StepOk;
}

Step WalkSampleTable(Walk &w, int64_t remaining) {
    while (remaining != 0) {
        uint32_t size, type;
        if (!ReadChild(w.file, &remaining, &size, &type)) return StepAbandon;
        Step step = StepOk;
        if (type == kStsd) {
            step = ReadSampleDescription(w, size);
        } else if (type == kStts) {
            step = ReadTimeToSample(w, size);
        } else if (type == kStsz) {
            step = ReadPacketSizes(w, size);
        } else if (type == kStco) {
            step = ReadChunkOffsets(w, size, 4);
        } else if (type == kCo64) {
            step = ReadChunkOffsets(w, size, 8);
        } else if (type == kStsc) {
            step = ReadSampleToChunk(w, size);
        } else {
            SkipChild(w.file, size);
        }
        if (step != StepOk) return step;
    }
    return StepOk;
}

Step WalkMediaInformation(Walk &w, int64_t remaining) {
    for (;;) {
        if (remaining == 0) return StepAbandon; // no sample table
        uint32_t size, type;
        if (!ReadChild(w.file, &remaining, &size, &type)) return StepAbandon;
        if (type != kStbl) {
            SkipChild(w.file, size);
            continue;
        }
        if (size < kBoxHeader) return StepAbandon; // cannot hold its own header
        const Step step = WalkSampleTable(w, int64_t(size) - kBoxHeader);
        if (step != StepOk) return step;
        if (remaining != 0) WalkSkip(w.file, remaining); // whatever follows is not looked at
        return StepOk;
    }
}

Step WalkMedia(Walk &w, int64_t remaining) {
    while (remaining != 0) {
        uint32_t size, type;
        if (!ReadChild(w.file, &remaining, &size, &type)) return StepAbandon;
        if (type == kMdhd) {
            ReadMediaHeader(w, size);
        } else if (type == kMinf) {
            if (size < kBoxHeader) return StepAbandon; // cannot hold its own header
            const Step step = WalkMediaInformation(w, int64_t(size) - kBoxHeader);
            if (step != StepOk) return step;
        } else {
            SkipChild(w.file, size); // "hdlr", and any other box ("elng", ...)
        }
    }
    return StepOk;
}

// A track whose walk ends without a problem is taken. size >= kBoxHeader.
Step WalkTrack(Walk &w, uint32_t size) {
    const uint64_t start = FilePos(w.file, PosCurrent);
    const int64_t payload = int64_t(size) - kBoxHeader;
    int64_t remaining = payload;
    w.tables->mediaTimeScale = 0; // each track has its own media header
    w.tables->trackId = 0;        // and its own number
    Step step = StepOk;
    while (remaining != 0 && step == StepOk) {
        uint32_t childSize, type;
        if (!ReadChild(w.file, &remaining, &childSize, &type)) {
            step = StepAbandon;
        } else if (type == kTkhd) {
            // Version 1 has 64-bit creation and modification times before the number.
            uint32_t words[6] = {};
            ReadHeaderWords(w, childSize, words, 6);
            w.tables->trackId = (words[0] >> 24) == 1 ? words[5] : words[3];
        } else if (type != kMdia) {
            SkipChild(w.file, childSize);
        } else if (childSize < kBoxHeader) {
            step = StepAbandon; // cannot hold its own header
        } else {
            step = WalkMedia(w, int64_t(childSize) - kBoxHeader);
        }
    }
    if (step == StepAbandon) MoveArriving(w.file, int64_t(start) + payload);
    return step;
}

// Walks the movie box's children; *trackTaken tells whether a track was taken.
// payload: the box's size less its header, below 2^63.
Step WalkMovie(Walk &w, uint64_t payload, bool *trackTaken) {
    *trackTaken = false;
    int64_t remaining = int64_t(payload);
    w.movieEnd = FilePos(w.file, PosCurrent) + uint64_t(remaining);
    w.tableBudget = uint64_t(remaining);
    while (remaining != 0) {
        uint32_t childSize, type;
        if (!ReadChild(w.file, &remaining, &childSize, &type)) return StepFail;
        // A track box too small for its own header is passed over like any
        // other child, never taken.
        if (type == kTrak && !*trackTaken && childSize >= kBoxHeader) {
            const Step step = WalkTrack(w, childSize);
            if (step == StepFail) return StepFail;
            if (step == StepOk) *trackTaken = true;
        } else if (type == kMvhd) {
            // The movie's time scale, the unit of "mehd".
            uint32_t words[6] = {};
            ReadHeaderWords(w, childSize, words, 6);
            w.tables->fragments.movieTimeScale = (words[0] >> 24) == 1 ? words[5] : words[3];
        } else if (type == kMvex && childSize >= kBoxHeader) {
            if (ReadMovieExtends(w, int64_t(childSize) - kBoxHeader) != StepOk) return StepFail;
        } else {
            SkipChild(w.file, childSize);
        }
    }
    return StepOk;
}

// Reads an "ftyp" box's body (payload bytes) through to its end. False: the
// file ended inside the brands. A box too short for the two fixed words is
// passed over.
bool ReadFileType(HostFile file, uint64_t payload) {
    const uint64_t fixed = kFileTypeFixed - kBoxHeader;
    if (payload < fixed) {
        WalkSkip(file, int64_t(payload));
        return true;
    }
    ReadU32Arriving(file); // major brand
    ReadU32Arriving(file); // minor version
    uint8_t brand[4];
    for (uint64_t words = (payload - fixed) / 4; words != 0; --words)
        if (ReadArriving(file, 4, brand) != 4) return false;
    // A size that is not a whole number of brands.
    const uint32_t tail = uint32_t((payload - fixed) % 4);
    if (tail != 0) WalkSkip(file, tail);
    return true;
}

// After the movie box of a fragmented file: the fragments that follow it go
// into the tables, and the file is moved to the first packet. A file read as
// it arrives (a download, or one that cannot seek back to its first packet
// after reading ahead) is read only until it has a packet to play; the sample
// procedure reads the rest as it reaches them.
WalkResult WalkFragments(Walk &w, bool progressive, uint64_t mediaDataPosition) {
    HostFile file = w.file;
    TrackTables *tables = w.tables;
    // Go on from the movie box's end, wherever its contents left the file.
    if (FilePos(file, PosCurrent) != w.movieEnd && !MoveArriving(file, int64_t(w.movieEnd)))
        return WalkNotUsable;
    StartMovieFragments(tables, w.movieEnd, mediaDataPosition);
    const bool canSeek = FileSeek(file, w.movieEnd) != 0;
    const FragmentReading how = progressive || !canSeek ? FragmentsToAPacket : FragmentsToTheEnd;
    if (ReadMoreFragments(file, tables, how) == FragmentsBroken) return WalkNotUsable;
    if (tables->chunkOffsetCount == 0 || tables->packetCount == 0)
        return WalkTrackFound; // no audio
    const uint64_t first = tables->chunkOffsets[0];
    if (first > uint64_t(INT64_MAX)) return WalkNotUsable;
    return MoveArriving(file, int64_t(first)) ? WalkTrackFound : WalkNotUsable;
}

} // namespace

WalkResult WalkMp4Boxes(HostFile file, TrackTables *tables, bool progressive) {
    memset(tables, 0, sizeof *tables);
    Walk w = {file, tables, FilePos(file, PosEnd), 0, 0};

    bool mediaDataSeen = false;               // an "mdat" came before the movie box was walked
    uint64_t mediaDataPosition = kNoPosition; // payload of the last non-empty such "mdat"
    bool movieWalked = false;                 // track taken, no chunk offsets, no media data yet
    for (;;) {
        const uint64_t boxStart = FilePos(file, PosCurrent);
        const uint32_t size = ReadU32Arriving(file);
        // 1: a 64-bit size follows the type; 0: the box runs to the end of the file.
        if ((size < kBoxHeader && size > 1) || FileAtEnd(file)) return WalkNotUsable;
        const uint32_t type = ReadFourCCArriving(file);

        uint64_t payload =
            kNoPosition; // bytes after the header; unknown for a size 0 of unknown end
        if (size == 1) {
            const uint64_t high = ReadU32Arriving(file);
            const uint64_t large = high << 32 | ReadU32Arriving(file);
            if (large < kLargeBoxHeader || FilePos(file, PosCurrent) != boxStart + kLargeBoxHeader)
                return WalkNotUsable;
            payload = large - kLargeBoxHeader;
        } else if (size == 0) {
            const uint64_t headerEnd = boxStart + kBoxHeader;
            if (w.fileLength != kNoPosition) {
                if (w.fileLength < headerEnd) return WalkNotUsable;
                payload = w.fileLength - headerEnd;
            }
        } else {
            payload = size - kBoxHeader;
        }
        // Media data ends the walk on a download (before the movie box) and
        // after a walked movie box (at its first payload byte): no size needed.
        if (type == kMdat && movieWalked) return WalkTrackFound;
        if (type == kMdat && progressive) return WalkMediaBeforeMovie;
        if (payload > uint64_t(INT64_MAX)) return WalkNotUsable;

        if (type == kFtyp) {
            if (!ReadFileType(file, payload)) return WalkNotUsable;
        } else if (type == kMdat) {
            if (payload != 0) {
                mediaDataPosition = FilePos(file, PosCurrent);
                // A skip that fails (the box runs past what has arrived, or
                // past the end) would leave the walk reading headers inside it.
                if (!WalkSkip(file, int64_t(payload))) return WalkNotUsable;
            }
            mediaDataSeen = true;
        } else if (type == kMoov) {
            bool trackTaken;
            if (WalkMovie(w, payload, &trackTaken) != StepOk || !trackTaken) return WalkNotUsable;
            if (tables->fragments.present)
                return WalkFragments(w, progressive,
                                     mediaDataSeen ? mediaDataPosition : kNoPosition);
            if (tables->chunkOffsetCount != 0) {
                const uint64_t first = tables->chunkOffsets[0];
                if (first > uint64_t(INT64_MAX)) return WalkNotUsable;
                return MoveArriving(file, int64_t(first)) ? WalkTrackFound : WalkNotUsable;
            }
            if (mediaDataSeen) {
                if (mediaDataPosition == kNoPosition) return WalkNotUsable;
                return MoveArriving(file, int64_t(mediaDataPosition)) ? WalkTrackFound
                                                                      : WalkNotUsable;
            }
            movieWalked = true;
            // Go on from the movie box's end, wherever its contents left the file.
            if (FilePos(file, PosCurrent) != w.movieEnd && !MoveArriving(file, int64_t(w.movieEnd)))
                return WalkNotUsable;
        } else if (!WalkSkip(file, int64_t(payload))) {
            return WalkNotUsable; // as for "mdat": never parse the inside of a box as boxes
        }
    }
}
