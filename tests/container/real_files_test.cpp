// ffmpeg's own files, made from signals we synthesize: the walk must end at
// the first packet with the tables that each file really holds; truncated and
// corrupted copies of them must never make it misbehave.
#include "support/box_builder.h"
#include "support/fixtures.h"
#include "support/track_lookups.h"
#include "walk_helpers.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The track facts a decoder needs, from the cookie: after an optional "frma"
// atom and an optional "alac" atom header comes the 24-byte configuration.
struct CookieFacts {
    uint32_t framesPerPacket = 0, bits = 0, channels = 0, rate = 0;
};

bool ParseCookie(const std::vector<uint8_t> &c, CookieFacts *facts) {
    size_t at = 0;
    if (c.size() >= 12 && memcmp(&c[4], "frma", 4) == 0) at += 12;
    if (c.size() >= at + 12 && memcmp(&c[at + 4], "alac", 4) == 0) at += 12;
    if (c.size() < at + 24) return false;
    auto u32 = [&](size_t i) {
        return uint32_t(c[i]) << 24 | uint32_t(c[i + 1]) << 16 | uint32_t(c[i + 2]) << 8 | c[i + 3];
    };
    facts->framesPerPacket = u32(at);
    facts->bits = c[at + 5];
    facts->channels = c[at + 9];
    facts->rate = u32(at + 20);
    return true;
}

void CheckRealFile(const FixtureEntry &e) {
    SCOPED_TRACE(e.name);
    const std::vector<uint8_t> file = ReadFileBytes(e.m4aPath);
    ASSERT_FALSE(file.empty());
    const BoxSpan mdat = FindBox(file, "mdat");
    const uint64_t mediaBegin = mdat.payload(), mediaEnd = mdat.offset + mdat.size;

    TrackTables tables;
    const WalkOutcome out = RunWalk(file, 0, Source::Memory, &tables);
    ASSERT_EQ(out.result, 1);
    ASSERT_FALSE(out.chunkOffsets.empty()); // ffmpeg always writes "stco"
    EXPECT_EQ(out.position, out.chunkOffsets[0]);
    if (e.kind == "video") {
        EXPECT_GE(out.position, mediaBegin);
        EXPECT_LT(out.position, mediaEnd);
    } else {
        EXPECT_EQ(out.position, mediaBegin) << "audio is all the media data";
    }

    CookieFacts facts;
    ASSERT_TRUE(ParseCookie(out.cookie, &facts));
    EXPECT_EQ(facts.framesPerPacket, 4096u);
    EXPECT_EQ(int(facts.bits), e.bits);
    EXPECT_EQ(int(facts.channels), e.channels);
    EXPECT_EQ(facts.rate, e.rate);

    uint64_t packets = 0, frames = 0;
    for (const auto &run : out.timeToSample) {
        packets += run.first;
        frames += uint64_t(run.first) * run.second;
    }
    EXPECT_EQ(packets, out.packetSizes.size());
    EXPECT_EQ(frames, e.frames);
    EXPECT_EQ(out.packetSizes.size(), (e.frames + 4095) / 4096);
    if (e.kind == "short") {
        EXPECT_EQ(out.packetSizes.size(), 1u) << "a constant-size stsz";
    }

    // Every packet lies in the media data; audio-only files hold them back to
    // back from the first byte to the last.
    uint64_t expected = out.chunkOffsets[0], previousEnd = 0;
    for (uint32_t i = 0; i < tables.packetCount; ++i) {
        uint32_t duration = 0, size = 0;
        ASSERT_EQ(GetPacketInfo(&tables, i, &duration, &size), 1) << "packet " << i;
        const uint64_t offset = GetPacketOffset(&tables, i);
        ASSERT_GE(offset, mediaBegin) << "packet " << i;
        ASSERT_LE(offset + size, mediaEnd) << "packet " << i;
        ASSERT_GE(offset, previousEnd) << "packet " << i << " overlaps the one before";
        if (e.kind != "video") {
            ASSERT_EQ(offset, expected) << "packet " << i;
        }
        expected = offset + size;
        previousEnd = offset + size;
    }
    if (e.kind != "video") {
        EXPECT_EQ(expected, mediaEnd);
    }
    ReleaseTrackTables(&tables);

    // Received progressively: usable only with the movie box first.
    const WalkOutcome progressive = RunWalk(file, true, Source::Progressive);
    if (e.layout == "moov_first") {
        EXPECT_EQ(progressive.result, 1);
        EXPECT_EQ(progressive.position, out.position);
    } else {
        EXPECT_EQ(progressive.result, -1);
    }
}

TEST(RealFiles, SmallCommittedFilesWalkToTheirFirstPacket) {
    const std::vector<FixtureEntry> entries = LoadManifest(SmallFixtureDir());
    ASSERT_FALSE(entries.empty());
    for (const FixtureEntry &e : entries)
        CheckRealFile(e);
}

TEST(RealFiles, GeneratedFilesWalkToTheirFirstPacket) {
    const std::vector<FixtureEntry> entries = LoadManifest();
    ASSERT_FALSE(entries.empty());
    for (const FixtureEntry &e : entries)
        CheckRealFile(e);
}

// The walk's work stays in proportion to the file: no loop runs on after the
// data is gone.
// Every child header read moves the file on by at least 2 bytes, and tables
// are read in pieces, so a walk makes far fewer reads than the file has bytes.
void ExpectBoundedWalk(const std::vector<uint8_t> &bytes, const WalkOutcome &out, bool progressive,
                       const std::string &what) {
    EXPECT_TRUE(out.result == 0 || out.result == 1 || (progressive && out.result == -1))
        << what << ": " << out.result;
    EXPECT_LE(out.reads, bytes.size() / 2 + 16) << what;
}

TEST(RealFiles, EveryTruncationEndsCleanly) {
    for (const FixtureEntry &e : LoadManifest(SmallFixtureDir())) {
        const std::vector<uint8_t> file = ReadFileBytes(e.m4aPath);
        // The ALAC track is the last one: cut anywhere before its end, the walk
        // cannot have the tables it needs.
        const BoxSpan audio = FindBox(file, "moov/trak", e.kind == "video" ? 1 : 0);
        // Every cut in the first boxes and in the movie box; a sample of the
        // cuts in the media data, where only the final positioning can differ.
        const BoxSpan moov = FindBox(file, "moov");
        for (size_t length = 1; length < file.size(); ++length) {
            const bool inMovie = length >= moov.offset && length <= moov.offset + moov.size;
            if (length > 64 && !inMovie && length % 61 != 0) continue;
            // Its own allocation for each length, so that the sanitized build
            // sees any read past the end.
            const std::vector<uint8_t> prefix(file.begin(), file.begin() + long(length));
            const WalkOutcome out = RunWalk(prefix);
            ExpectBoundedWalk(prefix, out, 0, e.name + " cut at " + std::to_string(length));
            if (length < audio.offset + audio.size) {
                EXPECT_EQ(out.result, 0) << e.name << " cut inside its track at " << length;
            }
        }
    }
}

TEST(RealFiles, EveryCorruptedMovieByteEndsCleanly) {
    const uint8_t replacements[] = {0x00, 0x01, 0x07, 0x80, 0xFF};
    for (const FixtureEntry &e : LoadManifest(SmallFixtureDir())) {
        const std::vector<uint8_t> file = ReadFileBytes(e.m4aPath);
        const BoxSpan moov = FindBox(file, "moov");
        for (size_t at = moov.offset; at < moov.offset + moov.size; ++at) {
            for (uint8_t value : replacements) {
                std::vector<uint8_t> bad = file;
                bad[at] = value;
                for (bool progressive : {false, true}) {
                    const WalkOutcome out = RunWalk(bad, progressive);
                    ExpectBoundedWalk(bad, out, progressive,
                                      e.name + " byte " + std::to_string(at) + "=" +
                                          std::to_string(value));
                }
            }
        }
    }
}

} // namespace
