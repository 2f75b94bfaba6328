// The host's file layer, reached through the core table exactly as the
// plug-in reaches it: each source, positions in every mode, views, the test
// feed, failing seeks, binding to streams and the error code discipline.
#include "support/host_test_util.h"
#include "hostapi/host_api.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

const uint64_t kAllOnes = ~uint64_t(0);

std::vector<uint8_t> ReadAll(HostFile file, uint32_t piece) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const uint32_t got = FileRead(file, buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got < piece) return out;
    }
}

struct ViewCase {
    uint64_t offset;
    uint64_t length;     // as given to FileOpen (0: to the end)
    uint64_t viewLength; // what the view holds
};

// A 300-byte file or block seen through different windows.
const ViewCase kViews[] = {
    {0, 0, 300}, {0, 300, 300}, {10, 0, 290}, {10, 20, 20}, {290, 50, 10}, {300, 0, 0},
};

// Checks everything observable about an open, non-progressive view of
// Pattern(300) starting at `c.offset`.
void CheckView(HostFile file, const ViewCase &c) {
    const std::vector<uint8_t> all = Pattern(300);
    const std::vector<uint8_t> expect(all.begin() + long(c.offset),
                                      all.begin() + long(c.offset + c.viewLength));
    EXPECT_EQ(FileFlags(file), 0u);
    EXPECT_EQ(FilePos(file, PosCurrent), 0u);
    EXPECT_EQ(FilePos(file, PosEnd), c.viewLength);
    EXPECT_EQ(FilePos(file, PosAvailable), kAllOnes);
    EXPECT_EQ(FilePos(file, PosReceiving), 0u);
    EXPECT_EQ(FileAtEnd(file) != 0, c.viewLength == 0);

    EXPECT_EQ(ReadAll(file, 7), expect);
    EXPECT_EQ(FilePos(file, PosCurrent), c.viewLength);
    EXPECT_NE(FileAtEnd(file), 0);

    // Back to the middle, then to exactly the end; never beyond it.
    const uint64_t middle = c.viewLength / 2;
    ASSERT_NE(FileSeek(file, middle), 0);
    EXPECT_EQ(FileAtEnd(file) != 0, c.viewLength == 0);
    EXPECT_EQ(FilePos(file, PosCurrent), middle);
    uint8_t byte = 0;
    if (middle < c.viewLength) {
        EXPECT_EQ(FileRead(file, &byte, 1), 1u);
        EXPECT_EQ(byte, expect[middle]);
    }
    EXPECT_NE(FileSeek(file, c.viewLength), 0);
    EXPECT_EQ(FileRead(file, &byte, 1), 0u);
    EXPECT_EQ(FileSeek(file, c.viewLength + 1), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_POSITION);
    EXPECT_EQ(FilePos(file, PosCurrent), c.viewLength); // a failed seek does not move
}

TEST(HostFileViews, PathWindowsReadTheRightBytes) {
    ScratchFile disk(Pattern(300));
    for (const ViewCase &c : kViews) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        const uint32_t openBefore = ZELK_TestOpenFileCount();
        HostFile file = FileOpen(0, disk.path(), c.offset, c.length, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore + 1);
        CheckView(file, c);
        FileClose(file);
        EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    }
}

// A file larger than the host's read blocks (64 KiB), through a view that
// starts off a block's edge: every request size and seeded random seeks give
// the file's bytes, whether a read lies in one block, spans two, or is larger
// than a block.
TEST(HostFileViews, PathReadsAcrossTheHostsBlocksGiveTheFilesBytes) {
    const std::vector<uint8_t> all = Pattern(400000);
    ScratchFile disk(all);
    const uint64_t offset = 1000, length = 350000;
    const std::vector<uint8_t> view(all.begin() + long(offset),
                                    all.begin() + long(offset + length));
    for (uint32_t request : {1u, 4093u, 65536u, 65537u, 200000u, 1000000u}) {
        SCOPED_TRACE("request " + std::to_string(request));
        HostFile file = FileOpen(0, disk.path(), offset, length, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(ReadAll(file, request) == view);
        FileClose(file);
    }
    HostFile file = FileOpen(0, disk.path(), offset, length, 0);
    ASSERT_NE(file, nullptr);
    uint32_t x = 12345;
    for (int i = 0; i < 500; i++) {
        x = x * 1103515245u + 12345u;
        const uint64_t target = (x >> 8) % (length + 1);
        x = x * 1103515245u + 12345u;
        const uint32_t want = 1 + (x >> 8) % 140000;
        ASSERT_NE(FileSeek(file, target), 0);
        std::vector<uint8_t> got(want);
        got.resize(FileRead(file, got.data(), want));
        const uint64_t end = std::min<uint64_t>(target + want, length);
        ASSERT_TRUE(got ==
                    std::vector<uint8_t>(view.begin() + long(target), view.begin() + long(end)))
            << "at " << target << ", " << want;
    }
    FileClose(file);
}

// A file cut short while it is open reads short where it now ends (it is
// read, not mapped, so nothing faults).
TEST(HostFileViews, PathFileCutWhileOpenReadsShort) {
    const std::vector<uint8_t> all = Pattern(300000);
    ScratchFile disk(all);
    HostFile file = FileOpen(0, disk.path(), 0, 0, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(truncate(disk.path(), 100000), 0);
    std::vector<uint8_t> got = ReadAll(file, 4096);
    EXPECT_EQ(got.size(), 100000u);
    EXPECT_TRUE(got == std::vector<uint8_t>(all.begin(), all.begin() + 100000));
    FileClose(file);
}

TEST(HostFileViews, MemoryWindowsReadTheBlockInPlace) {
    std::vector<uint8_t> block = Pattern(300);
    for (const ViewCase &c : kViews) {
        if (c.length == 0) continue; // a memory block needs its length
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        const ViewCase clipped = {c.offset, c.length, c.length};
        if (c.offset + c.length > block.size()) continue; // beyond the block: caller's fault
        HostFile file = FileOpen(1, block.data(), clipped.offset, clipped.length, 0);
        ASSERT_NE(file, nullptr);
        CheckView(file, clipped);
        FileClose(file);
    }
    // Not copied: a change to the block shows through an open file.
    HostFile file = FileOpen(1, block.data(), 0, block.size(), 0);
    ASSERT_NE(file, nullptr);
    block[0] = 0xAA;
    uint8_t byte = 0;
    EXPECT_EQ(FileRead(file, &byte, 1), 1u);
    EXPECT_EQ(byte, 0xAA);
    FileClose(file);
}

TEST(HostFileOpenErrors, RefusedOpensSetTheHostError) {
    ScratchFile disk(Pattern(300));
    std::vector<uint8_t> block = Pattern(16);
    const char dir[] = "/tmp";
    struct Case {
        const char *what;
        uint32_t memory;
        const void *source;
        uint64_t offset, length;
        int error;
    } cases[] = {
        {"missing path", 0, "/nonexistent/zelk/none.m4a", 0, 0, ZELK_ERROR_FILEOPEN},
        {"directory", 0, dir, 0, 0, ZELK_ERROR_FILEOPEN},
        {"offset past the end", 0, disk.path(), 301, 0, ZELK_ERROR_ILLPARAM},
        {"null path", 0, nullptr, 0, 0, ZELK_ERROR_ILLPARAM},
        {"memory without length", 1, block.data(), 0, 0, ZELK_ERROR_ILLPARAM},
        {"null memory", 1, nullptr, 0, 16, ZELK_ERROR_ILLPARAM},
    };
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReportError(ZELK_OK);
        EXPECT_EQ(FileOpen(c.memory, c.source, c.offset, c.length, 0), nullptr);
        EXPECT_EQ(ZELK_ErrorGetCode(), c.error);
    }
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
}

TEST(HostFileOpen, Utf16PathWithUnicodeFlag) {
    ScratchFile disk(Pattern(40));
    std::vector<uint16_t> wide;
    for (const char *p = disk.path(); *p; ++p)
        wide.push_back(uint16_t(uint8_t(*p)));
    wide.push_back(0);
    HostFile file = FileOpen(0, wide.data(), 0, 0, ZELK_UNICODE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FilePos(file, PosEnd), 40u);
    FileClose(file);
}

// ---- application file procedures ----

struct ProcsLog {
    std::vector<uint8_t> data = Pattern(100);
    uint64_t position = 0;
    std::vector<uint32_t> readLengths;
    std::vector<uint64_t> seeks;
    int closes = 0;
    int lengthCalls = 0;
};

void LogClose(void *user) {
    static_cast<ProcsLog *>(user)->closes++;
}
uint64_t LogLength(void *user) {
    ProcsLog *log = static_cast<ProcsLog *>(user);
    log->lengthCalls++;
    return log->data.size();
}
uint32_t LogRead(void *buffer, uint32_t length, void *user) {
    ProcsLog *log = static_cast<ProcsLog *>(user);
    log->readLengths.push_back(length);
    const uint64_t left = log->data.size() - log->position;
    const uint32_t got = left < length ? uint32_t(left) : length;
    memcpy(buffer, log->data.data() + log->position, got);
    log->position += got;
    return got;
}
int LogSeek(uint64_t offset, void *user) {
    ProcsLog *log = static_cast<ProcsLog *>(user);
    log->seeks.push_back(offset);
    if (offset > log->data.size()) return 0;
    log->position = offset;
    return 1;
}

HostFile OpenProcsSystem(uint32_t system, uint32_t flags, const ZELK_FILEPROCS *procs, void *user) {
    return HostCall<HostFile (*)(uint32_t, uint32_t, const void *, void *, uint32_t)>(12)(
        system, flags, procs, user, 0);
}

TEST(HostFileProcs, ReadsSeeksAndCloseGoStraightToTheApplication) {
    ProcsLog log;
    ZELK_FILEPROCS procs = {LogClose, LogLength, LogRead, LogSeek};
    HostFile file = FileOpenProcs(0, &procs, &log);
    ASSERT_NE(file, nullptr);
    procs.read = nullptr; // the host keeps its own copy of the table

    uint8_t buffer[64];
    EXPECT_EQ(FileRead(file, buffer, 30), 30u);
    EXPECT_EQ(FileRead(file, buffer, 64), 64u);
    EXPECT_EQ(FileRead(file, buffer, 64), 6u);
    EXPECT_EQ(log.readLengths, (std::vector<uint32_t>{30, 64, 64}));
    EXPECT_EQ(FilePos(file, PosCurrent), 100u);
    EXPECT_EQ(FilePos(file, PosEnd), 100u);
    EXPECT_EQ(FilePos(file, PosAvailable), kAllOnes);
    EXPECT_EQ(FilePos(file, PosReceiving), 0u);
    EXPECT_NE(FileAtEnd(file), 0);
    EXPECT_EQ(FileFlags(file), 0u);

    ASSERT_NE(FileSeek(file, 42), 0);
    EXPECT_EQ(FilePos(file, PosCurrent), 42u);
    EXPECT_EQ(FileRead(file, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], Pattern(100)[42]);
    EXPECT_EQ(FileSeek(file, 500), 0); // the application refused it
    EXPECT_EQ(FilePos(file, PosCurrent), 43u);
    EXPECT_EQ(log.seeks, (std::vector<uint64_t>{42, 500}));

    EXPECT_EQ(log.closes, 0);
    FileClose(file);
    EXPECT_EQ(log.closes, 1);
}

TEST(HostFileProcs, WithoutSeekOrLengthProcedures) {
    ProcsLog log;
    const ZELK_FILEPROCS procs = {nullptr, nullptr, LogRead, nullptr};
    HostFile file = FileOpenProcs(0, &procs, &log);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FilePos(file, PosEnd), kAllOnes);
    EXPECT_EQ(FileSeek(file, 0), 0);
    uint8_t buffer[128];
    EXPECT_EQ(FileAtEnd(file), 0);
    EXPECT_EQ(FileRead(file, buffer, 128), 100u);
    EXPECT_NE(FileAtEnd(file), 0); // a short read is the only sign of the end
    FileClose(file);
}

TEST(HostFileProcs, RefusedTablesTouchNothing) {
    ProcsLog log;
    const ZELK_FILEPROCS good = {LogClose, LogLength, LogRead, LogSeek};
    const ZELK_FILEPROCS noRead = {LogClose, LogLength, nullptr, LogSeek};
    struct Case {
        const char *what;
        uint32_t system;
        const ZELK_FILEPROCS *procs;
    } cases[] = {
        {"buffering system 1", 1, &good},
        {"buffering system 2", 2, &good},
        {"no table", 0, nullptr},
        {"no read procedure", 0, &noRead},
    };
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenProcsSystem(c.system, 0, c.procs, &log), nullptr);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM);
    }
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
    EXPECT_TRUE(log.readLengths.empty());
    EXPECT_TRUE(log.seeks.empty());
    EXPECT_EQ(log.closes, 0);
    EXPECT_EQ(log.lengthCalls, 0);
}

// ---- the test feed ----

TEST(HostFileFeed, GivesOnlyWhatHasArrivedWithoutWaiting) {
    const std::vector<uint8_t> data = Pattern(1000);
    HostFile file = ZELK_TestFileOpenFeed(data.data(), data.size(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileFlags(file), uint32_t(ZELK_FILE_PROGRESSIVE));
    EXPECT_EQ(FilePos(file, PosAvailable), 0u);
    EXPECT_NE(FilePos(file, PosReceiving), 0u);
    EXPECT_EQ(FilePos(file, PosEnd), 1000u);

    uint8_t buffer[600];
    EXPECT_EQ(FileRead(file, buffer, 10), 0u); // nothing yet, and no wait
    EXPECT_EQ(FileAtEnd(file), 0);

    ZELK_TestFeedSetAvailable(file, 300);
    EXPECT_EQ(FilePos(file, PosAvailable), 300u);
    EXPECT_EQ(FileRead(file, buffer, 200), 200u);
    EXPECT_EQ(FileRead(file, buffer + 200, 200), 100u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 300),
              std::vector<uint8_t>(data.begin(), data.begin() + 300));
    EXPECT_EQ(FilePos(file, PosCurrent), 300u);
    EXPECT_EQ(FileAtEnd(file), 0); // more is coming

    EXPECT_EQ(FileSeek(file, 301), 0); // not arrived
    EXPECT_NE(FileSeek(file, 300), 0);
    EXPECT_NE(FileSeek(file, 5), 0);
    EXPECT_EQ(FilePos(file, PosCurrent), 5u);

    ZELK_TestFeedSetAvailable(file, 100); // what arrived does not go away
    EXPECT_EQ(FilePos(file, PosAvailable), 300u);
    ZELK_TestFeedSetAvailable(file, 5000); // nor does more than the file arrive
    EXPECT_EQ(FilePos(file, PosAvailable), 1000u);
    EXPECT_NE(FilePos(file, PosReceiving), 0u);

    ZELK_TestFeedFinish(file);
    EXPECT_EQ(FilePos(file, PosReceiving), 0u);
    EXPECT_EQ(FilePos(file, PosAvailable), 1000u);
    EXPECT_EQ(FileFlags(file), uint32_t(ZELK_FILE_PROGRESSIVE)); // still a download
    ASSERT_NE(FileSeek(file, 995), 0);
    EXPECT_EQ(FileRead(file, buffer, 10), 5u);
    EXPECT_NE(FileAtEnd(file), 0);
    FileClose(file);
}

TEST(HostFileFeed, UnfinishedDownloadEndsWhereItsDataStopped) {
    const std::vector<uint8_t> data = Pattern(500);
    HostFile file = ZELK_TestFileOpenFeed(data.data(), data.size(), 0);
    ZELK_TestFeedSetAvailable(file, 120);
    ZELK_TestFeedFinish(file);
    EXPECT_EQ(FilePos(file, PosEnd), 120u);
    ZELK_TestFeedSetAvailable(file, 500); // nothing arrives after the end
    EXPECT_EQ(FilePos(file, PosAvailable), 120u);
    uint8_t buffer[200];
    EXPECT_EQ(FileRead(file, buffer, 200), 120u);
    EXPECT_NE(FileAtEnd(file), 0);
    FileClose(file);
}

TEST(HostFileFeed, KeepsItsOwnCopyOfTheData) {
    std::vector<uint8_t> data = Pattern(50);
    HostFile file = ZELK_TestFileOpenFeed(data.data(), data.size(), 0);
    ZELK_TestFeedSetAvailable(file, 50);
    data.assign(50, 0);
    uint8_t buffer[50];
    EXPECT_EQ(FileRead(file, buffer, 50), 50u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 50), Pattern(50));
    FileClose(file);
}

// ---- controls and bookkeeping common to every source ----

TEST(HostFileControls, FailingSeeksCanBeTurnedOnAndOff) {
    std::vector<uint8_t> block = Pattern(100);
    HostFile file = FileOpen(1, block.data(), 0, block.size(), 0);
    ZELK_TestFileFailSeeks(file, 1);
    EXPECT_EQ(FileSeek(file, 10), 0);
    EXPECT_EQ(FileSeek(file, 0), 0);
    EXPECT_EQ(FilePos(file, PosCurrent), 0u);
    ZELK_TestFileFailSeeks(file, 0);
    EXPECT_NE(FileSeek(file, 10), 0);
    EXPECT_EQ(FilePos(file, PosCurrent), 10u);
    FileClose(file);
}

TEST(HostFileControls, RestrictedRateFlagPassesIntoFileFlags) {
    std::vector<uint8_t> block = Pattern(10);
    ScratchFile disk(block);
    HostFile memory = FileOpen(1, block.data(), 0, 10, ZELK_FILE_RESTRATE | 0x4);
    HostFile path = FileOpen(0, disk.path(), 0, 0, ZELK_FILE_RESTRATE);
    HostFile feed = ZELK_TestFileOpenFeed(block.data(), 10, ZELK_FILE_RESTRATE | 0x100);
    EXPECT_EQ(FileFlags(memory), uint32_t(ZELK_FILE_RESTRATE));
    EXPECT_EQ(FileFlags(path), uint32_t(ZELK_FILE_RESTRATE));
    EXPECT_EQ(FileFlags(feed), uint32_t(ZELK_FILE_RESTRATE | ZELK_FILE_PROGRESSIVE));
    FileClose(memory);
    FileClose(path);
    FileClose(feed);
}

TEST(HostFileControls, ReadCountAndRateAreRecorded) {
    std::vector<uint8_t> block = Pattern(10);
    HostFile file = FileOpen(1, block.data(), 0, 10, 0);
    uint8_t buffer[4];
    EXPECT_EQ(ZELK_TestFileReadCount(file), 0u);
    FileRead(file, buffer, 4);
    FileRead(file, buffer, 4);
    FileRead(file, buffer, 4);
    FileRead(file, buffer, 4); // at the end, still a read
    EXPECT_EQ(ZELK_TestFileReadCount(file), 4u);
    EXPECT_EQ(ZELK_TestFileRate(file), 0u);
    FileSetRate(file, 22050);
    EXPECT_EQ(ZELK_TestFileRate(file), 22050u);
    FileClose(file);
}

TEST(HostFileControls, UnknownHandlesFailCleanly) {
    std::vector<uint8_t> block = Pattern(10);
    HostFile closed = FileOpen(1, block.data(), 0, 10, 0);
    FileClose(closed);
    for (HostFile file : {closed, reinterpret_cast<HostFile>(uintptr_t(12345678))}) {
        uint8_t buffer[4];
        EXPECT_EQ(FileRead(file, buffer, 4), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
        EXPECT_EQ(FileSeek(file, 0), 0);
        EXPECT_EQ(FilePos(file, PosCurrent), kAllOnes);
        EXPECT_NE(FileAtEnd(file), 0);
        EXPECT_EQ(FileFlags(file), 0u);
        ReportError(ZELK_OK);
        FileClose(file);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
    }
}

// A plug-in reports its error and then closes the file it opened: a close
// that succeeds must not wipe that error out, nor must any other call that
// succeeds on the failure path.
TEST(HostFileControls, SuccessfulCallsLeaveTheErrorCodeAlone) {
    std::vector<uint8_t> block = Pattern(10);
    HostFile file = FileOpen(1, block.data(), 0, 10, 0);
    ReportError(ErrorNotAlacFile);
    uint8_t buffer[4];
    FileRead(file, buffer, 4);
    FileSeek(file, 0);
    FilePos(file, PosEnd);
    FileAtEnd(file);
    FileFlags(file);
    FileSetRate(file, 1);
    FileClose(file);
    EXPECT_EQ(ZELK_ErrorGetCode(), ErrorNotAlacFile);
}

// ---- the bound file belongs to the stream ----

uint32_t SilentProc(uint32_t, void *, uint32_t length, void *) {
    return length;
}

TEST(HostFileBinding, FreeingTheStreamClosesItsFile) {
    ProcsLog log;
    const ZELK_FILEPROCS procs = {LogClose, LogLength, LogRead, LogSeek};
    const uint32_t openBefore = ZELK_TestOpenFileCount();
    HostFile file = FileOpenProcs(0, &procs, &log);
    const uint32_t stream = NewStream(44100, 2, 0, SilentProc, nullptr, nullptr);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(ZELK_TestFileStream(file), 0u);
    FileBindStream(file, stream);
    EXPECT_EQ(ZELK_TestFileStream(file), stream);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore + 1);
    EXPECT_NE(ZELK_StreamFree(stream), 0);
    EXPECT_EQ(log.closes, 1);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openBefore);
}

TEST(HostFileBinding, ClosingABoundFileFirstLeavesNothingDangling) {
    std::vector<uint8_t> block = Pattern(10);
    HostFile file = FileOpen(1, block.data(), 0, 10, 0);
    const uint32_t stream = NewStream(8000, 1, 0, SilentProc, nullptr, nullptr);
    FileBindStream(file, stream);
    FileClose(file);
    const uint32_t openAfterClose = ZELK_TestOpenFileCount();
    EXPECT_NE(ZELK_StreamFree(stream), 0);
    EXPECT_EQ(ZELK_TestOpenFileCount(), openAfterClose);
}

TEST(HostFileBinding, BindingToAnUnknownStreamFails) {
    std::vector<uint8_t> block = Pattern(10);
    HostFile file = FileOpen(1, block.data(), 0, 10, 0);
    EXPECT_EQ((HostCall<int (*)(HostFile, uint32_t)>(15)(file, 0xfffffff0u)), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
    EXPECT_EQ(ZELK_TestFileStream(file), 0u);
    FileClose(file);
}

} // namespace
