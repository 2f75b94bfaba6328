// The box walker over files built in memory: the top-level box orders, the
// track choices, the sizes that a file may get wrong at every level, and the
// tables it must fill.
#include "support/box_builder.h"
#include "support/track_lookups.h"
#include "walk_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::vector<uint32_t> kSizes = {100, 200, 300, 400};

// The sample table of the ALAC track that should be taken: 4 packets.
std::vector<Box> AlacTable(uint32_t chunkOffset, bool withStco = true) {
    std::vector<Box> table = {Stsd("alac", AlacCookie()), Stts({{3, 4096}, {1, 1000}}),
                              Stsc({{1, 4}}), StszTable(kSizes)};
    if (withStco) table.push_back(Stco({chunkOffset}));
    return table;
}

// A second, different ALAC track: 2 packets, a 24-bit mono cookie.
Box OtherAlacTrack(uint32_t chunkOffset) {
    return Track({Stsd("alac", AlacCookie(4096, 24, 1, 48000)), Stts({{2, 4096}}), Stsc({{1, 2}}),
                  StszTable({10, 20}), Stco({chunkOffset})});
}

// The table with its "stco" replaced by a "co64" of the same offsets.
std::vector<Box> WithCo64(std::vector<Box> table) {
    for (Box &box : table) {
        if (box.type != "stco") continue;
        std::vector<uint64_t> offsets;
        const std::vector<uint8_t> &b = box.body;
        const uint32_t count =
            uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = 8 + 4 * size_t(i);
            offsets.push_back(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                              uint32_t(b[at + 2]) << 8 | b[at + 3]);
        }
        box = Co64(offsets);
    }
    return table;
}

Box Moov(std::vector<Box> children) {
    children.insert(children.begin(), Leaf("mvhd", Bytes().Zeros(100)));
    return Node("moov", std::move(children));
}

Box Mdat(size_t length = 64) {
    Bytes b;
    for (size_t i = 0; i < length; ++i)
        b.U8(uint8_t(i * 7 + 1));
    return Leaf("mdat", b);
}

// A header whose declared size s (4..7) is smaller than a header: the next
// box starts s bytes after it, inside its type field.
Box ShortHeader(uint32_t s) {
    Bytes b;
    b.U32(s).Zeros(s - 4);
    return Raw(b);
}

Box Tkhd() {
    return Leaf("tkhd", Bytes().Zeros(84));
}
Box SoundMinf(std::vector<Box> children) {
    return Node("minf", std::move(children));
}
Box Smhd() {
    return Leaf("smhd", Bytes().Zeros(8));
}
Box Mdhd() {
    return Leaf("mdhd", Bytes().Zeros(24));
}
Box Hdlr() {
    return Leaf("hdlr", Bytes().U32(0).U32(0).FourCC("soun").Zeros(13));
}

enum class Where {
    FirstChunk,  // at the first chunk offset: 4 bytes into the payload of mdat #mdat
    MdatPayload, // at the first payload byte of mdat #mdat
};

struct LayoutCase {
    const char *name;
    std::vector<Box> (*layout)(uint32_t chunkOffset); // top-level boxes
    bool progressive;
    int result;
    Where where;
    int mdat;              // which "mdat" box the position refers to
    uint32_t packets;      // packetCount after the walk
    uint32_t cookieLength; // bytes of cookie after the walk
};

std::ostream &operator<<(std::ostream &out, const LayoutCase &c) {
    return out << c.name;
}

// Builds the layout twice: the second time with the chunk offset pointing 4
// bytes into the payload of mdat #mdat (sizes do not depend on the offset).
std::vector<uint8_t> BuildCase(const LayoutCase &c, uint32_t *chunkOffset) {
    std::vector<uint8_t> draft = Serialize(c.layout(0));
    *chunkOffset = 0;
    int mdatToSkip = c.mdat;
    for (size_t at = 0; at + 8 <= draft.size();) {
        // Found by hand: some layouts hold boxes with deliberately bad sizes.
        uint64_t size = uint32_t(draft[at]) << 24 | uint32_t(draft[at + 1]) << 16 |
                        uint32_t(draft[at + 2]) << 8 | draft[at + 3];
        size_t header = 8;
        if (size == 1) { // 64-bit size after the type
            header = 16;
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | draft[at + 8 + i];
        } else if (size == 0) { // the rest of the file
            size = draft.size() - at;
        }
        if (size < header) break;
        if (memcmp(&draft[at + 4], "mdat", 4) == 0 && mdatToSkip-- == 0) {
            *chunkOffset = uint32_t(at + header + 4);
            break;
        }
        at += size;
    }
    return Serialize(c.layout(*chunkOffset));
}

const LayoutCase kLayouts[] = {
    // Box orders of the top-level states.
    {"MoovFirstWithChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c))}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"MoovFirstWithChunkOffsetsProgressive",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c))}), Mdat()};
     },
     1, 1, Where::FirstChunk, 0, 4, 36},
    {"MoovFirstWithoutChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c, false))}), Leaf("free"), Mdat()};
     },
     0, 1, Where::MdatPayload, 0, 4, 36},
    {"MoovFirstWithoutChunkOffsetsProgressive",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c, false))}), Mdat()};
     },
     1, 1, Where::MdatPayload, 0, 4, 36},
    {"MdatFirstWithChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Moov({Track(AlacTable(c))})};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"MdatFirstWithChunkOffsetsProgressive",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Moov({Track(AlacTable(c))})};
     },
     1, -1, Where::FirstChunk, 0, 0, 0},
    {"MdatFirstWithoutChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Moov({Track(AlacTable(c, false))})};
     },
     0, 1, Where::MdatPayload, 0, 4, 36},
    {"MdatFirstWithoutChunkOffsetsProgressive",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Moov({Track(AlacTable(c, false))})};
     },
     1, -1, Where::MdatPayload, 0, 0, 0},
    {"TwoMdatFirstWithoutChunkOffsetsUsesTheLater",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(40), Mdat(24), Moov({Track(AlacTable(c, false))})};
     },
     0, 1, Where::MdatPayload, 1, 4, 36},
    {"TwoMdatFirstWithChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(40), Mdat(24), Moov({Track(AlacTable(c))})};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"EmptyLaterMdatKeepsTheEarlierPayload",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(40), Leaf("mdat"),
                                 Moov({Track(AlacTable(c, false))})};
     },
     0, 1, Where::MdatPayload, 0, 4, 36},
    {"OnlyAnEmptyMdatBeforeMoov",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Leaf("mdat"), Moov({Track(AlacTable(c, false))})};
     },
     0, 0, Where::MdatPayload, 0, 4, 36},
    {"MoovWithoutTrack",
     [](uint32_t) {
         return std::vector<Box>{Ftyp(), Moov({}), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"NoMoovAtAll",
     [](uint32_t) {
         return std::vector<Box>{Ftyp(), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"NoMdatAfterMoovWithoutChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c, false))})};
     },
     0, 0, Where::FirstChunk, 0, 4, 36},

    // Which track is taken.
    {"VideoTrackFirst",
     [](uint32_t c) {
         Box video = Track({Stsd("avc1", Bytes().Zeros(50)), Stts({{5, 512}}),
                            StszTable({1, 2, 3, 4, 5}), Stsc({{1, 5}}), Stco({c})},
                           "vide");
         return std::vector<Box>{Ftyp(), Moov({video, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"OtherAudioCodecFirst",
     [](uint32_t c) {
         Box aac = Track({Stsd("mp4a", Bytes().Zeros(40)), Stts({{5, 1024}}),
                          StszTable({1, 2, 3, 4, 5}), Stsc({{1, 5}}), Stco({c})});
         return std::vector<Box>{Ftyp(), Moov({aac, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"AbandonedTrackLeavesTheTablesItRead",
     // The first track's size table comes before its (non-ALAC) description;
     // the ALAC track has none, so the 5 sizes stay.
     [](uint32_t c) {
         Box aac = Track({StszTable({1, 2, 3, 4, 5}), Stsd("mp4a", Bytes().Zeros(40))});
         Box alac =
             Track({Stsd("alac", AlacCookie()), Stts({{5, 4096}}), Stsc({{1, 5}}), Stco({c})});
         return std::vector<Box>{Ftyp(), Moov({aac, alac}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 5, 36},
    {"TwoAlacTracksTakesTheFirst",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c)), OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"TrackWithoutMdiaIsTakenEmpty",
     [](uint32_t) {
         return std::vector<Box>{Ftyp(), Moov({Node("trak", {Tkhd()})}), Mdat()};
     },
     0, 1, Where::MdatPayload, 0, 0, 0},
    {"MdiaWithOnlyMdhdAndHdlrIsTakenEmpty",
     [](uint32_t) {
         return std::vector<Box>{
             Ftyp(), Moov({Node("trak", {Tkhd(), Node("mdia", {Mdhd(), Hdlr()})})}), Mdat()};
     },
     0, 1, Where::MdatPayload, 0, 0, 0},
    // An unknown box in "mdia" (here the extended language tag) is passed
    // over like any other: the track is still taken.
    {"ExtendedLanguageAfterTheTablesIsSkipped",
     [](uint32_t c) {
         Box track = Node(
             "trak",
             {Tkhd(), Node("mdia", {Mdhd(), Hdlr(), SoundMinf({Smhd(), Node("stbl", AlacTable(c))}),
                                    Leaf("elng", Bytes().FourCC("en-G").U8('B').U8(0))})});
         return std::vector<Box>{Ftyp(), Moov({track, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"ExtendedLanguageAfterTheMediaHeaderIsSkipped",
     [](uint32_t c) {
         Box track = Node(
             "trak",
             {Tkhd(), Node("mdia", {Mdhd(), Leaf("elng", Bytes().U8('f').U8('r').U8(0)), Hdlr(),
                                    SoundMinf({Smhd(), Node("stbl", AlacTable(c))})})});
         return std::vector<Box>{Ftyp(), Moov({track}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"MinfWithoutStblAbandons",
     [](uint32_t c) {
         Box bad = Node("trak", {Tkhd(), Node("mdia", {Mdhd(), Hdlr(), SoundMinf({Smhd()})})});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},

    // The sample description.
    {"ConstantPacketSizeGivesThePackets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(),
                                 Moov({Track({Stsd("alac", AlacCookie()), Stts({{4, 4096}}),
                                              Stsc({{1, 4}}), StszConstant(1024, 4), Stco({c})})}),
                                 Mdat(4096)};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"EntryOf36BytesGivesAnEmptyCookie",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table[0] = Stsd("alac", {});
         return std::vector<Box>{Ftyp(), Moov({Track(table)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 0},
    {"EntryShorterThan36BytesAbandons",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table[0] = Stsd("alac", Bytes().Zeros(20), 20);
         return std::vector<Box>{Ftyp(), Moov({Track(table), OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"TwoSampleEntriesAbandon",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table[0] = Stsd("alac", AlacCookie(), -1, 2);
         return std::vector<Box>{Ftyp(), Moov({Track(table), OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"StsdLongerThanItsEntryIsPassedToItsEnd",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table[0].body.resize(table[0].body.size() + 12, 0xEE);
         return std::vector<Box>{Ftyp(), Moov({Track(table)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},

    // Declared sizes of 1 (a 64-bit size follows the type) and 0 (the box
    // runs to the end of the file).
    {"TopLevelSize1WithoutItsLargeSize",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Sized(Moov({Track(AlacTable(c))}), 1), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"LargeSizesForEveryTopLevelBox",
     [](uint32_t c) {
         return std::vector<Box>{Large(Ftyp()), Large(Leaf("free", Bytes().Zeros(5))),
                                 Large(Moov({Track(AlacTable(c))})), Large(Mdat())};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"LargeMdatBeforeTheMovieBox",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Large(Mdat()), Moov({Track(AlacTable(c, false))})};
     },
     0, 1, Where::MdatPayload, 0, 4, 36},
    {"LargeMdatAfterAMovieBoxWithoutChunkOffsets",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c, false))}), Large(Mdat())};
     },
     1, 1, Where::MdatPayload, 0, 4, 36},
    {"LargeSizeBelowItsHeader",
     [](uint32_t c) {
         Box moov = Large(Moov({Track(AlacTable(c))}));
         moov.largeSize = 15;
         return std::vector<Box>{Ftyp(), moov, Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"LargeSizePastTheEnd",
     [](uint32_t c) {
         Box free = Large(Leaf("free"));
         free.largeSize = uint64_t(1) << 40;
         return std::vector<Box>{Ftyp(), free, Moov({Track(AlacTable(c))}), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"TopLevelSize0ForTheLastMovieBox",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Sized(Moov({Track(AlacTable(c))}), 0)};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"TopLevelSize0ForTheLastMdat",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c, false))}), Sized(Mdat(), 0)};
     },
     1, 1, Where::MdatPayload, 0, 4, 36},
    {"TopLevelSize0MdatBeforeTheMovieBoxHidesIt",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Sized(Mdat(), 0), Moov({Track(AlacTable(c))})};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    // A sound description version other than 0, 1 and 2 has a layout the
    // walk cannot read: the track is passed over.
    {"SoundDescriptionVersion3Abandons",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table[0].body.at(8 + 16 + 1) = 3; // the entry's version, at its offset 16
         return std::vector<Box>{Ftyp(), Moov({Track(table), OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    // 64-bit chunk offsets are read like 32-bit ones.
    {"Co64LikeStco",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(WithCo64(AlacTable(c)))}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"TopLevelSize7",
     [](uint32_t) {
         return std::vector<Box>{Ftyp(), ShortHeader(7), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"MoovChildSize1",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Sized(Leaf("free"), 1), Track(AlacTable(c))}),
                                 Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"MoovChildPastMoov",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Track(AlacTable(c)), Sized(Leaf("free"), 9)}),
                                 Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 4, 36},
    {"TrakChildSize1",
     [](uint32_t c) {
         Box bad = Node("trak", {Tkhd(), Media(AlacTable(c)), Sized(Leaf("udta"), 1)});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"TrakChildPastTrak",
     [](uint32_t c) {
         Box bad = Node("trak", {Tkhd(), Media(AlacTable(c)), Sized(Leaf("udta"), 9)});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"MdiaChildSize1",
     [](uint32_t c) {
         Box bad = Node("trak", {Tkhd(), Node("mdia", {Mdhd(), Sized(Leaf("hdlr"), 1)})});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"MinfChildSize1",
     [](uint32_t c) {
         Box bad = Node(
             "trak",
             {Tkhd(), Node("mdia", {Mdhd(), Hdlr(),
                                    SoundMinf({Sized(Smhd(), 1), Node("stbl", AlacTable(c))})})});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"StblChildSize1",
     [](uint32_t c) {
         std::vector<Box> table = AlacTable(c);
         table.push_back(Sized(Leaf("stss"), 1));
         return std::vector<Box>{Ftyp(), Moov({Track(table), OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},

    // Declared sizes 2..7 of the four containers: no payload to walk.
    {"TrakSize6",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Moov({Sized(Track(AlacTable(c)), 6)}), Mdat()};
     },
     0, 0, Where::FirstChunk, 0, 0, 0},
    {"MdiaSize2",
     [](uint32_t c) {
         Box bad = Node("trak", {Tkhd(), Sized(Media(AlacTable(c)), 2)});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"MinfSize7",
     [](uint32_t c) {
         Box bad = Node(
             "trak", {Tkhd(), Node("mdia", {Mdhd(), Hdlr(),
                                            Sized(SoundMinf({Node("stbl", AlacTable(c))}), 7)})});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},
    {"StblSize5",
     [](uint32_t c) {
         Box bad = Node(
             "trak", {Tkhd(), Node("mdia", {Mdhd(), Hdlr(),
                                            SoundMinf({Sized(Node("stbl", AlacTable(c)), 5)})})});
         return std::vector<Box>{Ftyp(), Moov({bad, OtherAlacTrack(c)}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 2, 36},

    // "ftyp" sizes that are not 16 plus whole brands: passed to the declared end.
    {"FtypSize8",
     [](uint32_t c) {
         return std::vector<Box>{Leaf("ftyp"), Moov({Track(AlacTable(c))}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"FtypSize12",
     [](uint32_t c) {
         return std::vector<Box>{Leaf("ftyp", Bytes().FourCC("M4A ")), Moov({Track(AlacTable(c))}),
                                 Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"FtypSize19",
     [](uint32_t c) {
         return std::vector<Box>{Leaf("ftyp", Bytes().FourCC("M4A ").U32(0).Zeros(3)),
                                 Moov({Track(AlacTable(c))}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"FtypSize26",
     [](uint32_t c) {
         return std::vector<Box>{
             Leaf("ftyp", Bytes().FourCC("M4A ").U32(0).FourCC("M4A ").Zeros(6)),
             Moov({Track(AlacTable(c))}), Mdat()};
     },
     0, 1, Where::FirstChunk, 0, 4, 36},
    {"FtypPastTheEnd", [](uint32_t) { return std::vector<Box>{Sized(Ftyp(), 4000)}; }, 0, 0,
     Where::FirstChunk, 0, 0, 0},
    {"MoovPastTheEnd",
     [](uint32_t c) {
         return std::vector<Box>{Ftyp(), Mdat(), Sized(Moov({Track(AlacTable(c))}), 100000)};
     },
     0, 0, Where::FirstChunk, 0, 4, 36},
};

class WalkLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WalkLayout, EndsWhereTheLayoutSays) {
    const LayoutCase &c = GetParam();
    uint32_t chunkOffset;
    const std::vector<uint8_t> file = BuildCase(c, &chunkOffset);
    const WalkOutcome out =
        RunWalk(file, c.progressive, c.progressive ? Source::Progressive : Source::Memory);
    ASSERT_EQ(out.result, c.result);
    if (c.result == 1) {
        if (c.where == Where::FirstChunk) {
            ASSERT_FALSE(out.chunkOffsets.empty());
            EXPECT_EQ(out.chunkOffsets[0], chunkOffset);
            EXPECT_EQ(out.position, chunkOffset);
        } else {
            EXPECT_TRUE(out.chunkOffsets.empty());
            EXPECT_EQ(out.position, chunkOffset - 4) << "first payload byte of mdat #" << c.mdat;
        }
    }
    if (c.result != -1) {
        EXPECT_EQ(out.packetSizes.size(), c.packets);
        EXPECT_EQ(out.cookie.size(), c.cookieLength);
        EXPECT_EQ(out.cookieNull, c.cookieLength == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WalkLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- the tables themselves ----

TEST(WalkTables, HoldWhatTheBoxesSay) {
    std::vector<Box> table = {Stsd("alac", AlacCookie(352, 24, 6, 96000)),
                              Stts({{3, 4096}, {1, 1000}}), Stsc({{1, 2}, {2, 1}, {3, 1}}),
                              StszTable(kSizes), Stco({1000, 1300, 1700})};
    std::vector<uint8_t> file = Serialize({Ftyp(), Moov({Track(table)}), Mdat(2000)});
    const WalkOutcome out = RunWalk(file);
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(out.position, 1000u);
    EXPECT_EQ(out.timeToSample, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 4096}, {1, 1000}}));
    EXPECT_EQ(out.sampleToChunk,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 1}, {3, 1}}));
    EXPECT_EQ(out.packetSizes, kSizes);
    EXPECT_EQ(out.chunkOffsets, (std::vector<uint64_t>{1000, 1300, 1700}));
    EXPECT_EQ(out.cookie, AlacCookie(352, 24, 6, 96000));
}

// A constant size c with count n stands for n packets of c bytes (ffmpeg writes
// one for every track whose packets are all the same size, such as any track
// of a single packet).
TEST(WalkTables, ConstantPacketSizeFillsTheSizeTable) {
    std::vector<Box> table = {Stsd("alac", AlacCookie()), Stts({{2, 4096}, {1, 17}}),
                              StszConstant(1024, 3), Stsc({{1, 3}}), Stco({0})};
    std::vector<uint8_t> draft = Serialize({Ftyp(), Moov({Track(table)}), Mdat(3072)});
    table.back() = Stco({uint32_t(FindBox(draft, "mdat").payload())});
    std::vector<uint8_t> file = Serialize({Ftyp(), Moov({Track(table)}), Mdat(3072)});
    TrackTables tables;
    const WalkOutcome out = RunWalk(file, 0, Source::Memory, &tables);
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(out.packetSizes, (std::vector<uint32_t>{1024, 1024, 1024}));
    uint32_t duration = 0, size = 0;
    ASSERT_EQ(GetPacketInfo(&tables, 2, &duration, &size), 1);
    EXPECT_EQ(duration, 17u);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(GetPacketOffset(&tables, 2), FindBox(file, "mdat").payload() + 2048);
    ReleaseTrackTables(&tables);
}

TEST(WalkTables, ConstantSizeWithZeroCountGivesNoPackets) {
    std::vector<Box> table = {Stsd("alac", AlacCookie()), StszConstant(1024, 0)};
    const WalkOutcome out = RunWalk(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}));
    ASSERT_EQ(out.result, 1);
    EXPECT_TRUE(out.packetSizes.empty());
}

// A count that needs more bytes than its box holds: the entries run on into
// the next box, and the walk then moves back to the end of the box.
struct OverrunCase {
    const char *name;
    int table; // index in the sample table of the box whose count is one too many
};

class TableOverrun : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(TableOverrun, ReadsOnAndMovesBackToTheBoxEnd) {
    std::vector<Box> table = {Stsd("alac", AlacCookie()),
                              Stts({{3, 4096}, {1, 1000}}),
                              Stsc({{1, 4}}),
                              StszTable(kSizes),
                              Stco({0}),
                              Leaf("free", Bytes().Zeros(16))};
    const int t = GetParam().table;
    const size_t realCount = t == 1 ? 2 : t == 2 ? 1 : t == 3 ? 4 : 1;
    table[t] = WithCount(table[t], uint32_t(realCount + 1));
    std::vector<uint8_t> draft = Serialize({Ftyp(), Moov({Track(table)}), Mdat()});
    const uint32_t payload = uint32_t(FindBox(draft, "mdat").payload());
    table[4] = Stco({payload});
    if (t == 4) table[4] = WithCount(table[4], 2);
    const std::vector<uint8_t> file = Serialize({Ftyp(), Moov({Track(table)}), Mdat()});

    const WalkOutcome out = RunWalk(file);
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(out.position, payload);
    // The extra entry is made of the next box's first bytes; everything else is
    // as if the count had been right.
    EXPECT_EQ(out.timeToSample.size(), t == 1 ? 3u : 2u);
    EXPECT_EQ(out.sampleToChunk.size(), t == 2 ? 2u : 1u);
    EXPECT_EQ(out.packetSizes.size(), t == 3 ? 5u : 4u);
    EXPECT_EQ(out.chunkOffsets.size(), t == 4 ? 2u : 1u);
    EXPECT_EQ(out.chunkOffsets[0], payload);
    EXPECT_EQ(std::vector<uint32_t>(out.packetSizes.begin(), out.packetSizes.begin() + 4), kSizes);
    if (t == 1) {
        EXPECT_EQ(out.timeToSample[2].first, 16u + 12u) << "size of the stsc box";
    } else if (t == 3) {
        EXPECT_EQ(out.packetSizes[4], 16u + 4u) << "size of the stco box";
    } else if (t == 4) {
        EXPECT_EQ(out.chunkOffsets[1], 8u + 16u) << "size of the free box";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableOverrun,
                         ::testing::Values(OverrunCase{"stts", 1}, OverrunCase{"stsc", 2},
                                           OverrunCase{"stsz", 3}, OverrunCase{"stco", 4}),
                         [](const ::testing::TestParamInfo<OverrunCase> &info) {
                             return std::string(info.param.name);
                         });

// Counts and cookie lengths that ask for more than the rest of the file holds:
// a malformed file, refused before anything is allocated.
TEST(WalkTables, CountsPastTheFileAreMalformed) {
    const uint32_t huge[] = {0x10000000u, 0x7fffffffu, 0xffffffffu};
    for (uint32_t count : huge) {
        for (int t = 1; t <= 4; ++t) {
            std::vector<Box> table = AlacTable(0);
            table[t] = WithCount(table[t], count);
            const WalkOutcome out = RunWalk(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}));
            EXPECT_EQ(out.result, 0) << "table " << t << " count " << count;
        }
        std::vector<Box> table = AlacTable(0);
        table[3] = StszConstant(1024, count);
        EXPECT_EQ(RunWalk(Serialize({Ftyp(), Moov({Track(table)}), Mdat()})).result, 0)
            << "constant size, count " << count;
        table = AlacTable(0);
        table[0] = Stsd("alac", AlacCookie(), count);
        EXPECT_EQ(RunWalk(Serialize({Ftyp(), Moov({Track(table)}), Mdat()})).result, 0)
            << "entry size " << count;
    }
}

// The packets of a constant-size table must fit in the file.
TEST(WalkTables, ConstantSizePacketsPastTheFileAreMalformed) {
    std::vector<Box> table = AlacTable(0, false);
    table[3] = StszConstant(4096, 100);
    const std::vector<uint8_t> file = Serialize({Ftyp(), Moov({Track(table)}), Mdat(100)});
    ASSERT_LT(file.size(), 4096u * 100u);
    EXPECT_EQ(RunWalk(file).result, 0);
}

// Tables that overlap one another (each runs past its box over the next ones)
// may not, together, need more bytes than the movie box holds.
TEST(WalkTables, OverlappingTablesBeyondTheMovieBoxAreMalformed) {
    std::vector<Box> table = {Stsd("alac", AlacCookie())};
    // Forty "stsz" boxes of declared size 20 whose counts each cover the rest
    // of the movie box: every one reads the same bytes again.
    std::vector<uint8_t> filler(2000, 0);
    for (int i = 0; i < 40; ++i)
        table.push_back(WithCount(StszTable({}), 400));
    table.push_back(Leaf("free", filler));
    const WalkOutcome out = RunWalk(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}));
    EXPECT_EQ(out.result, 0);
}

// ---- declared sizes 4..7 below the top level ----
// A child whose size is 4..7 passes the size test; skipping it moves the file
// back to its start plus that size, where the next box begins.

struct ShortChildCase {
    const char *level;
    uint32_t size;
};

class ShortChild : public ::testing::TestWithParam<ShortChildCase> {};

TEST_P(ShortChild, NextBoxStartsAtTheDeclaredEnd) {
    const std::string level = GetParam().level;
    const uint32_t s = GetParam().size;
    auto build = [&](uint32_t chunk) {
        std::vector<Box> table = AlacTable(chunk);
        if (level == "stbl") table.insert(table.begin() + 1, ShortHeader(s));
        std::vector<Box> minf = {Smhd(), Node("stbl", table)};
        if (level == "minf") minf.insert(minf.begin(), ShortHeader(s));
        std::vector<Box> mdia = {Mdhd(), Hdlr(), Node("minf", minf)};
        if (level == "mdia") mdia.insert(mdia.begin() + 1, ShortHeader(s));
        std::vector<Box> trak = {Tkhd(), Node("mdia", mdia)};
        if (level == "trak") trak.insert(trak.begin() + 1, ShortHeader(s));
        std::vector<Box> moov = {Node("trak", trak), OtherAlacTrack(chunk)};
        if (level == "moov") moov.insert(moov.begin(), ShortHeader(s));
        return Serialize({Ftyp(), Moov(moov), Mdat()});
    };
    const uint32_t chunk = uint32_t(FindBox(build(0), "mdat").payload());
    const WalkOutcome out = RunWalk(build(chunk));
    ASSERT_EQ(out.result, 1);
    EXPECT_EQ(out.position, chunk);
    // At every level, "mdia" too, the short child (its type made of the next
    // header's bytes) is passed over like any unknown box.
    EXPECT_EQ(out.packetSizes.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Levels, ShortChild,
                         ::testing::Values(ShortChildCase{"moov", 4}, ShortChildCase{"moov", 7},
                                           ShortChildCase{"trak", 5}, ShortChildCase{"mdia", 6},
                                           ShortChildCase{"minf", 4}, ShortChildCase{"minf", 7},
                                           ShortChildCase{"stbl", 5}, ShortChildCase{"stbl", 6}),
                         [](const ::testing::TestParamInfo<ShortChildCase> &info) {
                             return std::string(info.param.level) + "Size" +
                                    std::to_string(info.param.size);
                         });

// A progressive file that cannot seek at all still reaches the payload that
// follows its movie box by reading forward.
TEST(WalkSources, ProgressiveMoovFirstWithoutChunkOffsetsReadsForward) {
    // The skip by reading needs as many bytes after its target as it skips.
    std::vector<uint8_t> file = Serialize(
        {Ftyp(), Moov({Track(AlacTable(0, false))}), Leaf("free", Bytes().Zeros(300)), Mdat(400)});
    HostFile f = OpenBytes(file, Source::Progressive);
    ZELK_TestFileFailSeeks(f, 1);
    TrackTables tables;
    EXPECT_EQ(WalkMp4Boxes(f, &tables, true), 1);
    EXPECT_EQ(FilePos(f, PosCurrent), FindBox(file, "mdat").payload());
    ReleaseTrackTables(&tables);
    FileClose(f);
}

} // namespace

namespace {

// Minimised: a track child whose 4-byte size (3) is the file's last complete
// word. Skipping it relative to a position that a short type read left at the
// end used to land on its own start again, once for every 3 bytes the track
// declared.
TEST(WalkRegressions, ShortHeaderAtTheEndIsNotReadAgainAndAgain) {
    const std::vector<uint8_t> file = Serialize(
        {Sized(Node("moov", {Sized(Node("trak", {Raw(Bytes().U32(3).U8('x'))}), 30000)}), 30008)});
    const WalkOutcome out = RunWalk(file);
    EXPECT_EQ(out.result, 0);
    EXPECT_LE(out.reads, 8u);
}

} // namespace

namespace {

// Application file procedures that cannot tell the file's length: the counts
// cannot be measured against the rest of the file, only against the movie box.
struct UnknownLengthFile {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

HostFile OpenUnknownLength(UnknownLengthFile *f) {
    static const ZELK_FILEPROCS procs = {
        [](void *) {},
        [](void *) { return ~uint64_t(0); },
        [](void *buffer, uint32_t length, void *user) {
            UnknownLengthFile *file = static_cast<UnknownLengthFile *>(user);
            const size_t left = file->bytes.size() - file->position;
            const uint32_t got = left < length ? uint32_t(left) : length;
            memcpy(buffer, file->bytes.data() + file->position, got);
            file->position += got;
            return got;
        },
        [](uint64_t offset, void *user) {
            UnknownLengthFile *file = static_cast<UnknownLengthFile *>(user);
            if (offset > file->bytes.size()) return 0;
            file->position = size_t(offset);
            return 1;
        },
    };
    return FileOpenProcs(0, &procs, f);
}

int WalkUnknownLength(const std::vector<uint8_t> &bytes, uint64_t *position,
                      std::vector<uint32_t> *sizes) {
    UnknownLengthFile f{bytes, 0};
    HostFile file = OpenUnknownLength(&f);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return -2;
    EXPECT_EQ(FilePos(file, PosEnd), ~uint64_t(0));
    TrackTables tables;
    const int result = WalkMp4Boxes(file, &tables, false);
    *position = FilePos(file, PosCurrent);
    sizes->assign(tables.packetSizes, tables.packetSizes + tables.packetCount);
    ReleaseTrackTables(&tables);
    FileClose(file);
    return result;
}

TEST(WalkSources, UnknownLengthWalksAWellFormedFile) {
    const std::vector<uint8_t> draft = Serialize({Ftyp(), Moov({Track(AlacTable(0))}), Mdat()});
    const uint32_t chunk = uint32_t(FindBox(draft, "mdat").payload());
    uint64_t position = 0;
    std::vector<uint32_t> sizes;
    EXPECT_EQ(WalkUnknownLength(Serialize({Ftyp(), Moov({Track(AlacTable(chunk))}), Mdat()}),
                                &position, &sizes),
              1);
    EXPECT_EQ(position, chunk);
    EXPECT_EQ(sizes, kSizes);
}

// With no length to measure against, a stored table's bytes must still fit in
// the movie box, and a constant-size table may describe at most 2^28 bytes
// of packets (one more packet than that is refused).
TEST(WalkSources, UnknownLengthStillBoundsEveryCount) {
    uint64_t position = 0;
    std::vector<uint32_t> sizes;
    std::vector<Box> table = AlacTable(0, false);
    table[3] = WithCount(table[3], 0x10000000u);
    EXPECT_EQ(
        WalkUnknownLength(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}), &position, &sizes), 0);
    table[3] = StszConstant(1024, (1u << 18) + 1);
    EXPECT_EQ(
        WalkUnknownLength(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}), &position, &sizes), 0);
    table[3] = StszConstant(1024, 1u << 18);
    EXPECT_EQ(
        WalkUnknownLength(Serialize({Ftyp(), Moov({Track(table)}), Mdat()}), &position, &sizes), 1);
    EXPECT_EQ(sizes.size(), 1u << 18);
}

} // namespace
