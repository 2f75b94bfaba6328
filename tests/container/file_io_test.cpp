// Big-endian readers and the seek-or-skip fallback, first against a fake host
// table that logs every read, then against the real host's feed file.
#include "container/file_io.h"
#include "hostapi/host_api.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

const uint64_t kAllOnes = ~uint64_t(0);

// A host file simulated in memory: the seek result, the available end and the
// current position are set by the test; every read is logged.
struct FakeFile {
    std::vector<uint8_t> data;
    uint64_t position = 0;
    bool seekWorks = true;
    uint64_t available = kAllOnes;
    std::vector<uint32_t> reads; // lengths asked
    std::vector<uint64_t> seeks; // targets asked
};

FakeFile *gFake = nullptr;

uint32_t FakeRead(HostFile, void *buffer, uint32_t length) {
    gFake->reads.push_back(length);
    const uint64_t left =
        gFake->position < gFake->data.size() ? gFake->data.size() - gFake->position : 0;
    const uint32_t got = left < length ? uint32_t(left) : length;
    memcpy(buffer, gFake->data.data() + gFake->position, got);
    gFake->position += got;
    return got;
}
int FakeSeek(HostFile, uint64_t position) {
    gFake->seeks.push_back(position);
    if (!gFake->seekWorks) return 0;
    gFake->position = position;
    return 1;
}
uint64_t FakePos(HostFile, uint32_t mode) {
    switch (mode) {
    case PosCurrent:
        return gFake->position;
    case PosAvailable:
        return gFake->available;
    case PosEnd:
        return gFake->data.size();
    default:
        return 0;
    }
}
int FakeAtEnd(HostFile) {
    return gFake->position >= gFake->data.size();
}

// Puts the fake table in place of the host's for the length of one test.
class FakeHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = gHost;
        table_.slot[18] = reinterpret_cast<HostSlot>(&FakeRead);
        table_.slot[19] = reinterpret_cast<HostSlot>(&FakeSeek);
        table_.slot[20] = reinterpret_cast<HostSlot>(&FakePos);
        table_.slot[21] = reinterpret_cast<HostSlot>(&FakeAtEnd);
        gHost = &table_;
        gFake = &file_;
    }
    void TearDown() override {
        gHost = saved_;
        gFake = nullptr;
    }
    HostFile handle() { return reinterpret_cast<HostFile>(uintptr_t(1)); }
    FakeFile file_;

  private:
    HostFunctions table_{};
    const HostFunctions *saved_ = nullptr;
};

TEST_F(FakeHostTest, IntegerReadersAreBigEndianAndZeroOnShortReads) {
    file_.data = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFE, 0x6D, 0x6F, 0x6F, 0x76, 0xAB, 0xCD};
    EXPECT_EQ(ReadU32BE(handle()), 256u);
    EXPECT_EQ(ReadU16BE(handle()), 65534u);
    EXPECT_EQ(ReadFourCC(handle()), MakeFourCC("moov"));
    EXPECT_EQ(FilePos(handle(), PosCurrent), 10u);
    EXPECT_EQ(FileAtEnd(handle()), 0);
    EXPECT_EQ(ReadU32BE(handle()), 0u); // only two bytes left
    EXPECT_EQ(file_.reads, (std::vector<uint32_t>{4, 2, 4, 4}));
    EXPECT_NE(FileAtEnd(handle()), 0);
    file_.position = 10;
    EXPECT_EQ(ReadFourCC(handle()), 0u);
    file_.position = 11;
    EXPECT_EQ(ReadU16BE(handle()), 0u);
}

TEST_F(FakeHostTest, FileReadIsOneReadOfTheWholeLength) {
    file_.data = {1, 2, 3, 4, 5};
    uint8_t out[8] = {};
    EXPECT_EQ(FileRead(handle(), out, 8), 5u);
    EXPECT_EQ(file_.reads, (std::vector<uint32_t>{8}));
    EXPECT_EQ(out[4], 5);
}

TEST_F(FakeHostTest, WorkingSeekIsUsedAsIs) {
    file_.data.resize(100);
    file_.position = 50;
    EXPECT_TRUE(SeekOrSkip(handle(), 10));
    EXPECT_EQ(file_.position, 10u);
    EXPECT_TRUE(SkipForward(handle(), 30));
    EXPECT_EQ(file_.seeks, (std::vector<uint64_t>{10, 40}));
    EXPECT_TRUE(file_.reads.empty());
}

struct SkipCase {
    const char *what;
    uint64_t current;
    uint64_t available;
    int64_t target;
    bool moved;
    std::vector<uint32_t> reads;
};

// With FileSeek failing, the fallback reads forward within the available data.
TEST_F(FakeHostTest, FailedSeekFallsBackToReading) {
    const SkipCase cases[] = {
        {"target is the current position", 300, 1000, 300, true, {}},
        {"target behind", 300, 1000, 299, false, {}},
        {"no available end known", 0, kAllOnes, 10, false, {}},
        {"no available end, even in place", 20, kAllOnes, 20, false, {}},
        {"500 of 1000", 0, 1000, 500, true, {500}},
        {"501 of 1000: 501 > 499", 0, 1000, 501, false, {}},
        {"exactly half way from 100", 100, 1100, 600, true, {500}},
        {"beyond the available end", 0, 1000, 1001, false, {}},
        {"2500 bytes in pieces", 0, 6000, 2500, true, {1024, 1024, 452}},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.what);
        file_.data.assign(8000, 0);
        file_.position = c.current;
        file_.available = c.available;
        file_.seekWorks = false;
        file_.reads.clear();
        EXPECT_EQ(SeekOrSkip(handle(), c.target), c.moved);
        EXPECT_EQ(file_.reads, c.reads);
        if (c.moved) {
            EXPECT_EQ(file_.position, uint64_t(c.target));
        }
    }
}

TEST_F(FakeHostTest, SkipStopsWhenAReadGivesNothing) {
    file_.data.assign(1500, 0); // the file ends before the available end says
    file_.seekWorks = false;
    file_.available = 10000;
    EXPECT_FALSE(SeekOrSkip(handle(), 3000));
    // 1024 read, then 476 of 1024, then nothing of the 1024 still asked.
    EXPECT_EQ(file_.reads, (std::vector<uint32_t>{1024, 1024, 1024}));
    EXPECT_EQ(file_.position, 1500u); // moved by what was read
}

TEST_F(FakeHostTest, SkipForwardIsRelativeAndBackwardNeedsSeek) {
    file_.data.assign(100, 0);
    file_.position = 40;
    file_.available = 100;
    file_.seekWorks = false;
    EXPECT_TRUE(SkipForward(handle(), 20));
    EXPECT_EQ(file_.position, 60u);
    EXPECT_FALSE(SkipForward(handle(), -10));
    EXPECT_EQ(file_.position, 60u);
    file_.seekWorks = true;
    EXPECT_TRUE(SkipForward(handle(), -10));
    EXPECT_EQ(file_.position, 50u);
}

TEST_F(FakeHostTest, HostileTargetsDoNotWrap) {
    file_.data.assign(100, 0);
    file_.position = 50;
    file_.available = 100;
    file_.seekWorks = false;
    EXPECT_FALSE(SeekOrSkip(handle(), INT64_MIN));
    EXPECT_FALSE(SeekOrSkip(handle(), INT64_MAX));
    EXPECT_FALSE(SkipForward(handle(), INT64_MAX));
    EXPECT_TRUE(file_.reads.empty());
}

// The same fallback over the real host: a download whose first 1000 bytes
// have arrived, on which FileSeek is made to fail.
TEST(FileIoOverHost, FeedWithFailingSeeks) {
    std::vector<uint8_t> data(4000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    HostFile file = ZELK_TestFileOpenFeed(data.data(), data.size(), 0);
    ASSERT_NE(file, nullptr);
    ZELK_TestFeedSetAvailable(file, 1000);
    ZELK_TestFileFailSeeks(file, 1);
    EXPECT_TRUE(SeekOrSkip(file, 0));
    EXPECT_EQ(ZELK_TestFileReadCount(file), 0u);
    EXPECT_FALSE(SeekOrSkip(file, 501));
    EXPECT_EQ(ZELK_TestFileReadCount(file), 0u);
    EXPECT_TRUE(SeekOrSkip(file, 500));
    EXPECT_EQ(ZELK_TestFileReadCount(file), 1u);
    EXPECT_EQ(FilePos(file, PosCurrent), 500u);
    EXPECT_EQ(ReadU32BE(file), 0xF4F5F6F7u); // bytes 500..503
    EXPECT_FALSE(SkipForward(file, -4));

    ZELK_TestFileFailSeeks(file, 0);
    EXPECT_TRUE(SkipForward(file, -4));
    EXPECT_EQ(ReadU16BE(file), 0xF4F5u);
    FileClose(file);
}

// Application procedures that cannot seek: no available end, so no fallback.
TEST(FileIoOverHost, ProceduresWithoutSeekCannotSkip) {
    static uint64_t position;
    position = 0;
    const ZELK_FILEPROCS procs = {nullptr, nullptr,
                                  [](void *buffer, uint32_t length, void *) -> uint32_t {
                                      memset(buffer, 0, length);
                                      position += length;
                                      return length;
                                  },
                                  nullptr};
    HostFile file = FileOpenProcs(0, &procs, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(SeekOrSkip(file, 0)); // not even in place: no available end is known
    EXPECT_FALSE(SkipForward(file, 16));
    EXPECT_EQ(position, 0u);
    FileClose(file);
}

} // namespace
