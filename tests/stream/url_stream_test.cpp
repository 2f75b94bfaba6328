// ALAC streams over URLs: ffmpeg-made files served by the throttling loopback
// server, played while they download, through the plug-in's URL entry point
// and through the host's own creation path.
#include "hostapi/host_api.h"
#include "plugin/zelkalac.h"
#include "stream/stream_create.h"
#include "support/alac_muxer.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/test_paths.h"
#include "support/url_test_util.h"

#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Served {
    FixtureEntry entry;
    std::vector<uint8_t> bytes; // the .m4a as served
};

class UrlStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        moovFirst_ = new Served;
        mdatFirst_ = new Served;
        Serve("long_2ch_16_faststart", moovFirst_);
        Serve("long_2ch_16", mdatFirst_);
        // The same file behind 1000 bytes of something else, to be opened at an offset.
        std::vector<uint8_t> embedded = PseudoRandomBytes(kEmbedOffset, 3);
        embedded.insert(embedded.end(), moovFirst_->bytes.begin(), moovFirst_->bytes.end());
        dir_->Write("embedded.bin", embedded.data(), embedded.size());
        server_ = new TestHttpServer(dir_->path());
        plugin_ = ZELK_PluginLoad(PluginPath());
    }
    static void TearDownTestSuite() {
        if (plugin_ != 0) ZELK_PluginFree(plugin_);
        delete server_;
        delete mdatFirst_;
        delete moovFirst_;
        delete dir_;
        server_ = nullptr;
        dir_ = nullptr;
    }
    static void Serve(const char *name, Served *served) {
        served->entry = FindFixture(name);
        served->bytes = ReadFileBytes(served->entry.m4aPath);
        dir_->Write(std::string(name) + ".m4a", served->bytes.data(), served->bytes.size());
    }

    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        ASSERT_FALSE(moovFirst_->bytes.empty());
        ASSERT_FALSE(mdatFirst_->bytes.empty());
        ZELK_SetNetTimeouts(2000, 2000);
        files_ = ZELK_TestOpenFileCount();
        streams_ = ZELK_TestLiveStreamCount();
        threads_ = ProcessThreadCount();
    }
    // Nothing outlives a test: no file, no stream, no download thread.
    void TearDown() override {
        EXPECT_EQ(ZELK_TestOpenFileCount(), files_);
        EXPECT_EQ(ZELK_TestLiveStreamCount(), streams_);
        EXPECT_EQ(ProcessThreadCountSettled(threads_), threads_);
    }

    static std::string Url(const Served &s, const std::string &query = "") {
        return server_->Url(s.entry.name + ".m4a", query);
    }

    static constexpr uint32_t kEmbedOffset = 1000;
    static TempDir *dir_;
    static Served *moovFirst_;
    static Served *mdatFirst_;
    static TestHttpServer *server_;
    static uint32_t plugin_;
    uint32_t files_ = 0;
    uint32_t streams_ = 0;
    int threads_ = 0;
};

TempDir *UrlStreamTest::dir_ = nullptr;
Served *UrlStreamTest::moovFirst_ = nullptr;
Served *UrlStreamTest::mdatFirst_ = nullptr;
TestHttpServer *UrlStreamTest::server_ = nullptr;
uint32_t UrlStreamTest::plugin_ = 0;

// Throttled to 4 KiB every 15 ms: about half a second for a 136 KB file.
const char kSlow[] = "chunk=4096&delay=15";

struct Played {
    std::vector<int16_t> samples;
    bool ended = false;              // the host saw the end flag
    bool shortWhileArriving = false; // a request came back short, without the end
};

// Pulls 16-bit audio in requests of 8192 bytes until the stream ends (20 s at most).
Played PlayToEnd(uint32_t handle) {
    Played p;
    std::vector<int16_t> buffer(4096);
    Stopwatch watch;
    while (watch.Ms() < 20000) {
        uint32_t got = ZELK_StreamGetData(handle, buffer.data(), 8192);
        if (got == ~uint32_t(0)) {
            ADD_FAILURE() << "ZELK_StreamGetData failed with " << ZELK_ErrorGetCode();
            return p;
        }
        EXPECT_EQ(got % 2, 0u);
        p.samples.insert(p.samples.end(), buffer.begin(), buffer.begin() + got / 2);
        if (ZELK_StreamHasEnded(handle)) {
            p.ended = true;
            return p;
        }
        if (got < 8192) {
            p.shortWhileArriving = true;
            usleep(2000);
        }
    }
    ADD_FAILURE() << "the stream did not end within 20 s";
    return p;
}

uint32_t BigEndian32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Sum of the packet sizes of the file's sample size table ("stsz").
uint64_t TotalPacketBytes(const std::vector<uint8_t> &file) {
    static const uint8_t kStsz[4] = {'s', 't', 's', 'z'};
    auto at = std::search(file.begin(), file.end(), kStsz, kStsz + 4);
    if (at == file.end()) {
        ADD_FAILURE() << "no stsz box";
        return 0;
    }
    size_t body = size_t(at - file.begin()) + 4; // version and flags, constant size, count
    uint32_t constant = BigEndian32(file, body + 4);
    uint32_t count = BigEndian32(file, body + 8);
    if (constant != 0) return uint64_t(constant) * count;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += BigEndian32(file, body + 12 + 4 * size_t(i));
    return total;
}

TEST_F(UrlStreamTest, MoovFirstFilePlaysWhileItDownloads) {
    const std::vector<int16_t> expected =
        ExpectedInt16(ReadSourceSamples(moovFirst_->entry), moovFirst_->entry.bits);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(plugin_, 0u) << "cannot load " << PluginPath();
    struct Case {
        const char *name;
        uint32_t (*create)(const char *url, uint32_t offset, uint32_t flags, ZELK_DOWNLOADPROC proc,
                           void *user);
    };
    const Case cases[] = {
        {"plug-in entry point", ZELK_ALAC_StreamCreateURL},
        {"host's own path", ZELK_StreamCreateURL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadLog log;
        uint32_t handle = c.create(Url(*moovFirst_, kSlow).c_str(), 0, 0, DownloadLog::Proc, &log);
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        Played played = PlayToEnd(handle);
        EXPECT_TRUE(played.ended);
        EXPECT_TRUE(played.shortWhileArriving);
        EXPECT_EQ(played.samples.size(), expected.size());
        EXPECT_TRUE(played.samples == expected);
        EXPECT_EQ(ZELK_StreamFree(handle), 1);
        EXPECT_TRUE(log.Bytes() == moovFirst_->bytes);
        EXPECT_EQ(log.DoneCalls(), 1);
        EXPECT_FALSE(log.DataAfterDone());
    }
}

TEST_F(UrlStreamTest, OffsetOpensAFileEmbeddedAtThatByte) {
    const std::vector<int16_t> expected =
        ExpectedInt16(ReadSourceSamples(moovFirst_->entry), moovFirst_->entry.bits);
    DownloadLog log;
    uint32_t handle = ZELK_ALAC_StreamCreateURL(server_->Url("embedded.bin", kSlow).c_str(),
                                                kEmbedOffset, 0, DownloadLog::Proc, &log);
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
    Played played = PlayToEnd(handle);
    EXPECT_TRUE(played.ended);
    EXPECT_TRUE(played.samples == expected);
    EXPECT_EQ(ZELK_StreamFree(handle), 1);
    EXPECT_TRUE(log.Bytes() == moovFirst_->bytes); // from the offset on
}

TEST_F(UrlStreamTest, MdatFirstFileIsRefusedWith6000) {
    ASSERT_NE(plugin_, 0u) << "cannot load " << PluginPath();
    for (auto create : {ZELK_ALAC_StreamCreateURL, ZELK_StreamCreateURL}) {
        DownloadLog log;
        EXPECT_EQ(create(Url(*mdatFirst_, kSlow).c_str(), 0, 0, DownloadLog::Proc, &log), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_MOOV_AFTER_MDAT);
        EXPECT_EQ(log.DoneCalls(), 1); // the file was opened, then closed
    }
}

// The server closes the connection halfway through the media data, or falls
// silent there until the stall time-out: the stream plays what arrived, then
// ends.
TEST_F(UrlStreamTest, DownloadBrokenInTheMediaDataEndsTheStream) {
    const std::vector<int16_t> expected =
        ExpectedInt16(ReadSourceSamples(moovFirst_->entry), moovFirst_->entry.bits);
    const std::string half = std::to_string(moovFirst_->bytes.size() / 2);
    struct Case {
        std::string query;
        uint32_t stallMs;
    };
    const Case cases[] = {{std::string(kSlow) + "&cut=" + half, 2000},
                          {std::string(kSlow) + "&stall=" + half, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        ZELK_SetNetTimeouts(2000, c.stallMs);
        uint32_t handle =
            ZELK_ALAC_StreamCreateURL(Url(*moovFirst_, c.query).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        Played played = PlayToEnd(handle);
        EXPECT_TRUE(played.ended);
        // Whole packets only: a prefix of the source, about half of it.
        ASSERT_GT(played.samples.size(), expected.size() / 4);
        ASSERT_LT(played.samples.size(), expected.size() * 3 / 4);
        EXPECT_TRUE(std::equal(played.samples.begin(), played.samples.end(), expected.begin()));
        // Ended for good: asking again gives nothing.
        int16_t more[64];
        EXPECT_EQ(ZELK_StreamGetData(handle, more, sizeof more), 0u);
        EXPECT_EQ(ZELK_StreamFree(handle), 1);
    }
}

// A tagged file whose movie box comes first and holds a 1.1 MB cover after
// the track, downloaded from a host whose seeks fail beyond the data received
// so far: creation starts with far less than the movie box, and the walk's
// moves over the cover and to the first chunk wait for the bytes. A download
// that ends inside the movie box still gives no stream (41).
TEST_F(UrlStreamTest, MoovFirstFileWithALargeCoverPlaysWhenSeeksCannotPassTheData) {
    const FixtureEntry entry = FindFixture("long_2ch_16_faststart");
    const AlacPackets track = ExtractAlacPackets(ReadFileBytes(entry.m4aPath));
    ASSERT_FALSE(track.packets.empty());
    MuxOptions options;
    options.coverBytes = 1100000;
    const std::vector<uint8_t> file = MuxAlac(track, options).Whole();
    dir_->Write("covered.m4a", file.data(), file.size());
    const std::vector<int16_t> expected = ExpectedInt16(ReadSourceSamples(entry), entry.bits);
    ASSERT_NE(plugin_, 0u) << "cannot load " << PluginPath();

    ZELK_TestUrlSeeksWithinArrived(1);
    struct Cleanup {
        ~Cleanup() { ZELK_TestUrlSeeksWithinArrived(0); }
    } cleanup;
    // 16 KiB every 10 ms: about 0.7 s for the movie box.
    const std::string slow = "chunk=16384&delay=10";
    for (auto create : {ZELK_ALAC_StreamCreateURL, ZELK_StreamCreateURL}) {
        uint32_t handle = create(server_->Url("covered.m4a", slow).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
        Played played = PlayToEnd(handle);
        EXPECT_TRUE(played.ended);
        EXPECT_TRUE(played.samples == expected);
        EXPECT_EQ(ZELK_StreamFree(handle), 1);
    }

    // Cut inside the cover, or silent there past the stall time-out.
    const std::string inCover = std::to_string(file.size() / 2);
    struct Case {
        std::string query;
        uint32_t stallMs;
    };
    const Case cases[] = {{slow + "&cut=" + inCover, 2000}, {slow + "&stall=" + inCover, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        ZELK_SetNetTimeouts(2000, c.stallMs);
        Stopwatch watch;
        EXPECT_EQ(ZELK_ALAC_StreamCreateURL(server_->Url("covered.m4a", c.query).c_str(), 0, 0,
                                            nullptr, nullptr),
                  0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_FILEFORM);
        EXPECT_LT(watch.Ms(), 5000);
    }
}

TEST_F(UrlStreamTest, FileSetRateGetsTheStreamsByteRate) {
    const FixtureEntry &e = moovFirst_->entry;
    const uint64_t expected = uint64_t(e.rate) * TotalPacketBytes(moovFirst_->bytes) / e.frames;
    ASSERT_GT(expected, 0u);
    HostFile file = FileOpenUrl(Url(*moovFirst_, kSlow).c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    uint32_t handle = CreateAlacStream(file, 0);
    if (handle == 0) FileClose(file); // creation never closes the file it was given
    ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
    EXPECT_EQ(ZELK_TestFileRate(file), expected);
    EXPECT_EQ(ZELK_TestFileStream(file), handle);
    EXPECT_EQ(ZELK_StreamFree(handle), 1); // closes the bound file, stopping the download
}

TEST_F(UrlStreamTest, UnreachableUrlsGiveNoStreamWithinTheTimeOut) {
    SilentListener silent;
    const uint16_t closedPort = ClosedLoopbackPort();
    struct Case {
        const char *name;
        std::string url;
        int error;
    };
    const Case cases[] = {
        {"404", server_->Url("missing.m4a"), ZELK_ERROR_FILEOPEN},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/a.m4a",
         ZELK_ERROR_NONET},
        {"never answered", silent.Url(), ZELK_ERROR_TIMEOUT},
    };
    ZELK_SetNetTimeouts(500, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadLog log;
        Stopwatch watch;
        EXPECT_EQ(ZELK_ALAC_StreamCreateURL(c.url.c_str(), 0, 0, DownloadLog::Proc, &log), 0u);
        EXPECT_EQ(ZELK_ErrorGetCode(), c.error);
        EXPECT_LT(watch.Ms(), 2000);
        EXPECT_EQ(log.DataCalls() + log.DoneCalls(), 0);
    }
}

} // namespace
