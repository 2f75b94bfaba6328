// Big-endian reading and forward seeking over the host's file layer. The
// routines keep no state; a host that cannot seek (a progressive download, or
// application procedures without a seek) is moved forward by reading and
// discarding, as far as the data received so far allows.
#include "container/file_io.h"

#include "container/arrival.h"

#include <string.h>

namespace {

// Reads and drops distance bytes (>= 0): true when all came, false when a
// read brought nothing first.
bool DiscardBytes(HostFile file, int64_t distance) {
    uint8_t scratch[1024];
    while (distance != 0) {
        const uint32_t piece = distance < 1024 ? uint32_t(distance) : 1024u;
        const uint32_t got = FileRead(file, scratch, piece);
        if (got == 0) return false;
        // A host never returns more than asked; clamp anyway so the loop ends.
        distance -= got > piece ? piece : got;
    }
    return true;
}

} // namespace

uint32_t ReadU32BE(HostFile file) {
    uint8_t bytes[4];
    if (FileRead(file, bytes, 4) != 4) return 0;
    return LoadU32BE(bytes);
}

uint16_t ReadU16BE(HostFile file) {
    uint8_t bytes[2];
    if (FileRead(file, bytes, 2) != 2) return 0;
    return uint16_t(uint32_t(bytes[0]) << 8 | uint32_t(bytes[1]));
}

uint32_t ReadFourCC(HostFile file) {
    uint8_t bytes[4];
    if (FileRead(file, bytes, 4) != 4) return 0;
    // Loaded in memory order, like MakeFourCC, so no byte is reordered.
    uint32_t type;
    memcpy(&type, bytes, 4);
    return type;
}

bool SkipForward(HostFile file, int64_t displacement) {
    // Wrapping addition: a displacement that overflows gives a target the
    // checks of SeekOrSkip refuse rather than undefined behaviour.
    const int64_t target = int64_t(FilePos(file, PosCurrent) + uint64_t(displacement));
    return SeekOrSkip(file, target);
}

bool SeekOrSkip(HostFile file, int64_t target) {
    if (FileSeek(file, uint64_t(target)) != 0) return true;

    const uint64_t available = FilePos(file, PosAvailable);
    if (available == kNoPosition) return false; // no known limit to read up to
    const int64_t current = int64_t(FilePos(file, PosCurrent));
    // Signed 64-bit differences computed without overflow: positions from the
    // host are below 2^63 in practice, but hostile targets may not be.
    int64_t distance;
    if (__builtin_sub_overflow(target, current, &distance) || distance < 0) return false;
    int64_t room;
    if (__builtin_sub_overflow(int64_t(available), target, &room) || distance > room) return false;

    return DiscardBytes(file, distance);
}

bool RunsPastEnd(HostFile file, uint64_t offset, uint64_t size) {
    const uint64_t fileEnd = FilePos(file, PosEnd);
    return fileEnd != kNoPosition && (offset > fileEnd || fileEnd - offset < size);
}

uint32_t ReadArriving(HostFile file, uint32_t length, void *destination) {
    uint8_t *out = static_cast<uint8_t *>(destination);
    uint32_t done = 0;
    for (bool waited = false;; waited = true) {
        uint32_t got = FileRead(file, out + done, length - done);
        if (got > length - done) got = length - done; // never trust a host to give more
        done += got;
        if (done == length) return done;
        // After a wait that said the bytes are there, a read must bring some.
        if (got == 0 && waited) return done;
        if (!WaitForArrival(file, FilePos(file, PosCurrent) + (length - done))) return done;
    }
}

bool MoveArriving(HostFile file, int64_t target) {
    if (target < 0) return false;
    if (FileSeek(file, uint64_t(target)) != 0) return true;
    const uint64_t current = FilePos(file, PosCurrent);
    if (uint64_t(target) < current) return false; // backwards only a seek can go
    const uint64_t fileEnd = FilePos(file, PosEnd);
    if (fileEnd != kNoPosition && uint64_t(target) > fileEnd) return false;
    const uint64_t available = FilePos(file, PosAvailable);
    if (available != kNoPosition && available < uint64_t(target)) {
        if (!WaitForArrival(file, uint64_t(target))) return false;
        if (FileSeek(file, uint64_t(target)) != 0) return true; // within what has arrived
    }
    return DiscardBytes(file, int64_t(uint64_t(target) - current));
}

uint32_t ReadU32Arriving(HostFile file, bool *ok) {
    uint8_t bytes[4];
    if (ReadArriving(file, 4, bytes) != 4) {
        if (ok != nullptr) *ok = false;
        return 0;
    }
    return LoadU32BE(bytes);
}

uint32_t ReadFourCCArriving(HostFile file) {
    uint8_t bytes[4];
    if (ReadArriving(file, 4, bytes) != 4) return 0;
    uint32_t type;
    memcpy(&type, bytes, 4);
    return type;
}

bool ReadBoxHeaderArriving(HostFile file, uint32_t *size, uint32_t *type) {
    uint8_t header[kBoxHeader];
    if (ReadArriving(file, kBoxHeader, header) != kBoxHeader) return false;
    *size = LoadU32BE(header);
    memcpy(type, header + 4, 4);
    return true;
}
