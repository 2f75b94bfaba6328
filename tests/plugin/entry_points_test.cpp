// The plug-in's C entry points and its query, with a usable host: refusals
// that need no decodable file, the records read through ZELKplugin(0), and
// the host's own path that loads the plug-in and offers it files.
#include "support/host_test_util.h"
#include "plugin/zelkalac.h"
#include "stream/stream_create.h"
#include "support/fixtures.h"
#include "support/test_paths.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// File procedures over a block of bytes that count every call made to them.
struct CountedProcs {
    std::vector<uint8_t> data;
    // Never beyond the size of data, since CpSeek refuses larger offsets and CpRead advances only
    // by what it copied.
    uint64_t position = 0;
    int reads = 0, seeks = 0, lengths = 0, closes = 0;
    // Zero proves that no procedure was touched, not even close.
    int calls() const { return reads + seeks + lengths + closes; }
};
// Only counts; the bytes stay in place, so a second close would show as 2 and do no other harm to
// the test.
void CpClose(void *u) {
    static_cast<CountedProcs *>(u)->closes++;
}
uint64_t CpLength(void *u) {
    CountedProcs *p = static_cast<CountedProcs *>(u);
    p->lengths++;
    return p->data.size();
}
// Gives a short count near the end: with 64 bytes and position 60, a request for 16 copies 4, and
// the next one returns 0. The subtraction relies on position staying within data.
uint32_t CpRead(void *buffer, uint32_t length, void *u) {
    CountedProcs *p = static_cast<CountedProcs *>(u);
    p->reads++;
    const uint64_t left = p->data.size() - p->position;
    const uint32_t got = left < length ? uint32_t(left) : length;
    memcpy(buffer, p->data.data() + p->position, got);
    p->position += got;
    return got;
}
// An offset equal to the size is allowed and makes the next read return 0. A refused seek leaves
// the position as it was.
int CpSeek(uint64_t offset, void *u) {
    CountedProcs *p = static_cast<CountedProcs *>(u);
    p->seeks++;
    if (offset > p->data.size()) return 0;
    p->position = offset;
    return 1;
}
const ZELK_FILEPROCS kCounted = {CpClose, CpLength, CpRead, CpSeek};

// A box that is not "ftyp" first: an empty "moov" box, then padding.
std::vector<uint8_t> MoovFirst() {
    // The first four bytes are the box size, big-endian. A size of 8 covers just the header
    // itself, so the box is empty.
    std::vector<uint8_t> bytes = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
    bytes.resize(64, 0);
    return bytes;
}

TEST(EntryFileUser, BufferingSystemOtherThanZeroIsABadArgument) {
    for (uint32_t system : {1u, 2u, 0xffffffffu}) {
        SCOPED_TRACE(system);
        CountedProcs procs;
        procs.data = MoovFirst();
        const uint32_t openBefore = ZELK_TestOpenFileCount();
        EXPECT_EQ(ZELK_ALAC_StreamCreateFileUser(system, 0, &kCounted, &procs), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), 20);
        // The argument is refused before the file procedures come into play, so there is nothing
        // to close either.
        EXPECT_EQ(procs.calls(), 0);
        EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    }
}

// One table lacks its read procedure, the other is missing altogether. As the host took neither,
// it also owes no close call.
TEST(EntryFileUser, ProceduresTheHostRefusesAreNeverCalled) {
    CountedProcs procs;
    const ZELK_FILEPROCS noRead = {CpClose, CpLength, nullptr, CpSeek};
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    const uint32_t liveBefore = ZELK_TestLiveStreamCount();
    EXPECT_EQ(ZELK_ALAC_StreamCreateFileUser(0, 0, &noRead, &procs), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM); // the host's own error
    EXPECT_EQ(ZELK_ALAC_StreamCreateFileUser(0, 0, nullptr, &procs), 0u);
    EXPECT_EQ(procs.calls(), 0);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    EXPECT_EQ(ZELK_TestLiveStreamCount(), liveBefore);
}

TEST(EntryFileUser, NonMpeg4DataIsRefusedAndItsFileClosed) {
    CountedProcs procs;
    procs.data = MoovFirst();
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    EXPECT_EQ(ZELK_ALAC_StreamCreateFileUser(0, 0, &kCounted, &procs), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), 41);
    // Exactly one close: the file was opened, so the refusal must release it, and only once.
    EXPECT_EQ(procs.closes, 1);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
}

// Each block of bytes is tried from disk and then from memory, and both routes must give the same
// error and leave no file open.
TEST(EntryFile, NonMpeg4FilesAreRefusedWith41AndClosed) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"random bytes", Pattern(300)},
        {"a moov box first", MoovFirst()},
        {"shorter than a box header", {0, 0, 0, 8, 'f', 't'}},
        {"empty", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile disk(c.bytes);
        const uint32_t openBefore = ZELK_TestOpenFileCount();
        EXPECT_EQ(ZELK_ALAC_StreamCreateFile(0, disk.path(), 0, 0, 0), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), 41);
        EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
        // The data pointer of an empty vector may be null, so the empty case is tried from disk
        // only.
        if (!c.bytes.empty()) {
            // With 1 as the first argument the second is a memory block, and its size is passed
            // along; the disk call above passes 0 there.
            EXPECT_EQ(ZELK_ALAC_StreamCreateFile(1, c.bytes.data(), 0, c.bytes.size(), 0), 0u);
            EXPECT_EQ(ZELK_ErrorGetCode(), 41);
            EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
        }
    }
}

TEST(EntryFile, FailedOpenLeavesTheHostError) {
    EXPECT_EQ(ZELK_ALAC_StreamCreateFile(0, "/nonexistent/zelk/a.m4a", 0, 0, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEOPEN);
    EXPECT_EQ(ZELK_ALAC_StreamCreateURL(nullptr, 0, 0, nullptr, nullptr), 0u);
    EXPECT_NE(ZELK_ErrorGetCode(), ZELK_OK);
}

TEST(PluginQuery, RecordsAndProcedure) {
    const void *info = ZELKplugin(0);
    ASSERT_NE(info, nullptr);
    // Repeated queries return the same record, not a fresh one.
    EXPECT_EQ(ZELKplugin(0), info);
    // Selector 1 yields the address of the create function itself; selectors above it yield null.
    EXPECT_EQ(ZELKplugin(1), reinterpret_cast<const void *>(&CreateAlacStream));
    EXPECT_EQ(ZELKplugin(2), nullptr);
    EXPECT_EQ(ZELKplugin(0xffffffffu), nullptr);

    // Read as the host reads it: by byte offset.
    const uint8_t *bytes = static_cast<const uint8_t *>(info);
    // Copying from fixed offsets tests the binary layout without help from the host's struct. The
    // first record holds two 32-bit words and then a pointer at offset 8; pointers are taken to be
    // 8 bytes wide.
    uint32_t version, count;
    const uint8_t *format;
    memcpy(&version, bytes + 0, 4);
    memcpy(&count, bytes + 4, 4);
    memcpy(&format, bytes + 8, 8);
    EXPECT_EQ(version, 0x02040003u);
    EXPECT_EQ(count, 1u);
    ASSERT_NE(format, nullptr);
    uint32_t type, pad;
    const char *name, *filter;
    memcpy(&type, format + 0, 4);
    // These four bytes bring the name pointer to offset 8, and they must be 0.
    memcpy(&pad, format + 4, 4);
    memcpy(&name, format + 8, 8);
    memcpy(&filter, format + 16, 8);
    EXPECT_EQ(type, 0x00010e00u);
    EXPECT_EQ(pad, 0u);
    EXPECT_STREQ(name, "Apple Lossless Audio Codec");
    EXPECT_STREQ(filter, "*.m4a");

    // The host's header describes the same records.
    const ZELK_PLUGININFO *host = static_cast<const ZELK_PLUGININFO *>(info);
    EXPECT_EQ(host->formats[0].ctype, 0x10e00u);
    EXPECT_STREQ(host->formats[0].exts, "*.m4a");
}

// ---- the host's own path: the plug-in loaded by the host ----

TEST(HostPluginPath, LoadOfferAndFree) {
    // Nothing to offer to yet: the host knows no format itself.
    ScratchFile junk(Pattern(100));
    // Must run before the plug-in is loaded. The same file gives a different error once there is a
    // plug-in to offer it to, which shows that the offer took place.
    EXPECT_EQ(ZELK_StreamCreateFile(0, junk.path(), 0, 0, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);

    const uint32_t plugin = ZELK_PluginLoad(PluginPath());
    ASSERT_NE(plugin, 0u) << ZELK_ErrorGetCode();
    // The second load returns the same handle and does not call for a second free: the single
    // ZELK_PluginFree below is enough to make the handle invalid.
    EXPECT_EQ(ZELK_PluginLoad(PluginPath()), plugin); // loaded once
    const ZELK_PLUGININFO *info = ZELK_PluginGetInfo(plugin);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0x02040003u);
    EXPECT_EQ(info->formatc, 1u);
    EXPECT_STREQ(info->formats[0].name, "Apple Lossless Audio Codec");

    // Refused by the plug-in: its error stands and the host closes the file.
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    EXPECT_EQ(ZELK_StreamCreateFile(0, junk.path(), 0, 0, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), 41);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    CountedProcs procs;
    procs.data = MoovFirst();
    EXPECT_EQ(ZELK_StreamCreateFileUser(0, 0, &kCounted, &procs), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), 41);
    EXPECT_EQ(procs.closes, 1);

    // Accepted: the stream reports the plug-in, owns the file, and goes with
    // the plug-in when that is freed.
    const FixtureEntry small = FindFixture("small_moov_first", SmallFixtureDir());
    const uint32_t stream = ZELK_StreamCreateFile(0, small.m4aPath.c_str(), 0, 0, 0);
    ASSERT_NE(stream, 0u) << ZELK_ErrorGetCode();
    // The count stays one higher because the stream keeps its file open for later reads.
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore + 1);
    ZELK_STREAMINFO si;
    ASSERT_EQ(ZELK_StreamGetInfo(stream, &si), 1);
    EXPECT_EQ(si.plugin, plugin);
    EXPECT_EQ(si.ctype, 0x10e00u);
    EXPECT_EQ(si.chans, uint32_t(small.channels));
    EXPECT_EQ(si.freq, small.rate);

    // The stream is left alive on purpose: freeing the plug-in has to free it and close its file,
    // as the next checks confirm.
    EXPECT_EQ(ZELK_PluginFree(plugin), 1);
    EXPECT_EQ(ZELK_StreamGetInfo(stream, &si), 0);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    EXPECT_EQ(ZELK_PluginGetInfo(plugin), nullptr);
    // With the plug-in gone the result is the same as at the start of the test, so nothing of it
    // is left registered.
    EXPECT_EQ(ZELK_StreamCreateFile(0, junk.path(), 0, 0, 0), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
}

// The two failures differ: a library that cannot be opened gives the file-open error, while one
// that opens but lacks the entry point gives the file-format error.
TEST(HostPluginPath, LibrariesThatAreNotPlugins) {
    EXPECT_EQ(ZELK_PluginLoad("/nonexistent/libnothing.so"), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEOPEN);
    EXPECT_EQ(ZELK_PluginLoad(HostPath()), 0u); // no ZELKplugin in it
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
}

} // namespace
