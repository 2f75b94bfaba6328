// The host's URL files, through the core table as the plug-in sees them:
// bytes, positions and waits of a progressive download over real HTTP from a
// loopback server, the download procedure, and the errors of an open that
// cannot succeed.
#include "hostapi/host_api.h"
#include "support/http_test_server.h"
#include "support/url_test_util.h"

#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What PosEnd gives while the length of a file is not yet known.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// One server and one data file serve the whole suite; the tests only read them. Each test picks
// the server's behaviour through the URL's query and compares what it receives with Data().
class UrlFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The order matters: the file is written before the server that serves its directory is
        // created, and TearDownTestSuite deletes the server before the directory.
        dir_ = new TempDir;
        data_ = new std::vector<uint8_t>(PseudoRandomBytes(300000, 7));
        dir_->Write("data.bin", data_->data(), data_->size());
        server_ = new TestHttpServer(dir_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete data_;
        delete dir_;
        server_ = nullptr;
        data_ = nullptr;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        // Some tests shorten the time-outs, so each test starts by setting them again. The second
        // value is the stall time-out.
        ZELK_SetNetTimeouts(2000, 2000);
        // Starting values for the checks in TearDown, so that files and threads that exist before
        // the test are not held against it.
        files_ = ZELK_TestOpenFileCount();
        threads_ = ProcessThreadCount();
    }
    // Every test closes what it opened: no file and no download thread is left.
    void TearDown() override {
        EXPECT_EQ(ZELK_TestOpenFileCount(), files_);
        EXPECT_EQ(ProcessThreadCountSettled(threads_), threads_);
    }

    static const std::vector<uint8_t> &Data() { return *data_; }
    static std::string Url(const std::string &query = "") {
        return server_->Url("data.bin", query);
    }
    // Throttled: 8 KiB every 10 ms, about 0.4 s for the whole file.
    static std::string SlowUrl(const std::string &more = "") {
        // For example "cut=100000" gives "chunk=8192&delay=10&cut=100000".
        return Url("chunk=8192&delay=10" + (more.empty() ? "" : "&" + more));
    }

    static TempDir *dir_;
    static std::vector<uint8_t> *data_;
    static TestHttpServer *server_;
    uint32_t files_ = 0;
    int threads_ = 0;
};

TempDir *UrlFileTest::dir_ = nullptr;
std::vector<uint8_t> *UrlFileTest::data_ = nullptr;
TestHttpServer *UrlFileTest::server_ = nullptr;

// Reads the file to its end in requests of `request` bytes.
std::vector<uint8_t> ReadToEnd(HostFile file, uint32_t request) {
    // Takes a short read as the end, which holds because FileRead waits for bytes still on their
    // way. With requests of 4096 the 300000 bytes come as 73 full reads and one of 992. `request`
    // must not be 0, or the loop would never finish.
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(request);
    for (;;) {
        uint32_t got = FileRead(file, buffer.data(), request);
        EXPECT_LE(got, request);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // When the size is a multiple of the request, as with 1-byte reads, one more read that
        // returns 0 ends the loop.
        if (got < request) return out;
    }
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &data, size_t from, size_t count) {
    // `from` is clamped first so that the subtraction below cannot wrap. A count that is too large
    // just means "to the end": from 12345 with count 300000 gives 287655 bytes.
    from = std::min(from, data.size());
    count = std::min(count, data.size() - from);
    return std::vector<uint8_t>(data.begin() + long(from), data.begin() + long(from + count));
}

TEST_F(UrlFileTest, ReadsEveryByteInAnyRequestSize) {
    struct Case {
        const char *query;
        uint32_t request;
    };
    // Requests run from a single byte to more than the whole file. 7 does not divide the server's
    // 8192-byte chunks, so reads also straddle their boundaries.
    const Case cases[] = {
        {"", 1},
        {"", 4096},
        {"", 1000000},
        {"chunk=8192&delay=2", 7},
        {"chunk=8192&delay=2", 65536},
        {"chunk=1000&delay=1", 12345},
        {"redirect=1", 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("query \"") + c.query + "\", request " +
                     std::to_string(c.request));
        HostFile file = FileOpenUrl(Url(c.query).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
        EXPECT_EQ(FileFlags(file) & FileFlagProgressive, FileFlagProgressive);
        // The length is known from the open on, before anything has been read.
        EXPECT_EQ(FilePos(file, PosEnd), Data().size());
        EXPECT_TRUE(ReadToEnd(file, c.request) == Data());
        EXPECT_EQ(FilePos(file, PosCurrent), Data().size());
        EXPECT_EQ(FilePos(file, PosAvailable), Data().size());
        // PosReceiving works as a flag: nonzero while the download runs, 0 once it is over.
        EXPECT_EQ(FilePos(file, PosReceiving), 0u);
        EXPECT_NE(FileAtEnd(file), 0);
        FileClose(file);
    }
}

TEST_F(UrlFileTest, PositionsFollowTheBytesAsTheyArrive) {
    HostFile file = FileOpenUrl(SlowUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    // The open returns while the download is still running; the checks down to the loop rely on
    // the throttled URL for that.
    EXPECT_NE(FilePos(file, PosReceiving), 0u);
    EXPECT_LT(FilePos(file, PosAvailable), Data().size());
    EXPECT_EQ(FilePos(file, PosEnd), Data().size()); // Content-Length
    EXPECT_EQ(FileAtEnd(file), 0);

    uint64_t last = 0;
    bool sawPart = false;
    while (FilePos(file, PosReceiving) != 0) {
        uint64_t available = FilePos(file, PosAvailable);
        ASSERT_GE(available, last);
        ASSERT_LE(available, Data().size());
        // Records that a partly downloaded state was really seen; otherwise the loop could pass on
        // a file that arrived all at once.
        sawPart = sawPart || (available > 0 && available < Data().size());
        last = available;
        // Polls well inside the 10 ms between the server's chunks, so intermediate states are not
        // missed.
        usleep(2000);
    }
    EXPECT_TRUE(sawPart);
    EXPECT_EQ(FilePos(file, PosAvailable), Data().size());
    EXPECT_EQ(FilePos(file, PosCurrent), 0u); // nothing was read
    FileClose(file);
}

TEST_F(UrlFileTest, ReadWaitsForBytesOnTheirWay) {
    HostFile file = FileOpenUrl(SlowUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    // Makes sure bytes are still outstanding, so that the read below has something to wait for.
    ASSERT_LT(FilePos(file, PosAvailable), Data().size());
    // Ten bytes more than the file holds: a single read has to wait for all the data and then stop
    // at the end, returning 300000 and not 300010.
    std::vector<uint8_t> all(Data().size() + 10);
    EXPECT_EQ(FileRead(file, all.data(), uint32_t(all.size())), Data().size());
    all.resize(Data().size());
    EXPECT_TRUE(all == Data());
    EXPECT_EQ(FilePos(file, PosReceiving), 0u);
    FileClose(file);
}

TEST_F(UrlFileTest, SeeksBackAndWaitsForPositionsAhead) {
    HostFile file = FileOpenUrl(SlowUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    uint8_t buffer[100];
    ASSERT_EQ(FileRead(file, buffer, 100), 100u);

    ASSERT_NE(FileSeek(file, 10), 0); // back, within what arrived
    ASSERT_EQ(FileRead(file, buffer, 50), 50u);
    EXPECT_TRUE(std::vector<uint8_t>(buffer, buffer + 50) == Slice(Data(), 10, 50));

    // Position 299900, so the 100-byte read that follows ends exactly at the end of the file.
    const uint64_t ahead = Data().size() - 100; // far beyond what has arrived
    ASSERT_LT(FilePos(file, PosAvailable), ahead);
    ASSERT_NE(FileSeek(file, ahead), 0);
    EXPECT_EQ(FilePos(file, PosCurrent), ahead);
    // The seek returns only once the download has reached the position, so available data cannot
    // lie short of it.
    EXPECT_GE(FilePos(file, PosAvailable), ahead);
    ASSERT_EQ(FileRead(file, buffer, 100), 100u);
    EXPECT_TRUE(std::vector<uint8_t>(buffer, buffer + 100) == Slice(Data(), ahead, 100));

    EXPECT_EQ(FileSeek(file, Data().size() + 1), 0); // past the end: fails, stays put
    // Still 300000, where the last read left it.
    EXPECT_EQ(FilePos(file, PosCurrent), Data().size());
    // The end is a valid position even though no byte follows it; the next read gives 0.
    EXPECT_NE(FileSeek(file, Data().size()), 0); // the end itself
    EXPECT_EQ(FileRead(file, buffer, 1), 0u);
    EXPECT_NE(FileAtEnd(file), 0);
    FileClose(file);
}

// Position 0 of the file is the offset byte, whether the server honours the
// range request (206) or sends the whole resource (200) from byte 0.
TEST_F(UrlFileTest, OffsetStartsTheFileAtThatByte) {
    const uint32_t offset = 12345;
    // The last case sends the unwanted start in small pieces: 12345 bytes are twelve chunks of
    // 1000 and 345 bytes of the next, so the skip has to carry on across chunks and stop inside
    // one.
    for (const char *query : {"", "norange=1", "norange=1&chunk=1000&delay=1"}) {
        SCOPED_TRACE(std::string("query \"") + query + "\"");
        DownloadLog log;
        HostFile file = FileOpenUrl(Url(query).c_str(), offset, 0, DownloadLog::Proc, &log);
        ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
        // The length counts from the offset too: 300000 - 12345 = 287655.
        EXPECT_EQ(FilePos(file, PosEnd), Data().size() - offset);
        EXPECT_TRUE(ReadToEnd(file, 5000) == Slice(Data(), offset, Data().size()));
        FileClose(file);
        // The download procedure gets the same view as the reader: the bytes before the offset are
        // not passed to it, even when the server sent them.
        EXPECT_TRUE(log.Bytes() == Slice(Data(), offset, Data().size()));
        EXPECT_EQ(log.DoneCalls(), 1);
    }
}

TEST_F(UrlFileTest, DownloadProcedureSeesEveryByteOnceInOrderThenDone) {
    DownloadLog log;
    HostFile file = FileOpenUrl(SlowUrl().c_str(), 0, 0, DownloadLog::Proc, &log);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    while (FilePos(file, PosReceiving) != 0)
        usleep(5000);
    // The last call is made before the download shows as over.
    EXPECT_EQ(log.DoneCalls(), 1);
    EXPECT_TRUE(log.Bytes() == Data());
    // The throttled file arrives in pieces, and they are passed on as they come, not in one block
    // at the end.
    EXPECT_GT(log.DataCalls(), 1);
    EXPECT_FALSE(log.DataAfterDone());
    EXPECT_TRUE(log.SameUser());
    FileClose(file);
    // Closing a file whose download has already finished must not make the last call a second
    // time.
    EXPECT_EQ(log.DoneCalls(), 1);
}

TEST_F(UrlFileTest, ClosingStopsTheDownloadPromptly) {
    DownloadLog log;
    // 1000 bytes every 50 ms: 15 s for the whole file.
    HostFile file = FileOpenUrl(Url("chunk=1000&delay=50").c_str(), 0, 0, DownloadLog::Proc, &log);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    uint8_t buffer[1500];
    // 1500 bytes take two of the server's chunks, so the close below comes early in a download
    // that would still run for many seconds.
    ASSERT_EQ(FileRead(file, buffer, sizeof buffer), sizeof buffer);
    Stopwatch watch;
    FileClose(file);
    // Far below the time the rest would take, so passing means the close cut the download short
    // instead of waiting for it.
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_EQ(log.DoneCalls(), 1); // before FileClose returned
    const std::vector<uint8_t> got = log.Bytes();
    // Can be more than was read, since the download runs ahead of the reader. What was logged must
    // still be an unbroken start of the file.
    EXPECT_GE(got.size(), sizeof buffer);
    EXPECT_LT(got.size(), Data().size());
    EXPECT_TRUE(got == Slice(Data(), 0, got.size()));
}

TEST_F(UrlFileTest, BrokenDownloadEndsWithWhatArrived) {
    struct Case {
        const char *query;
        uint32_t stallMs;
    };
    // The server closes the connection at byte 100000; or it falls silent
    // there and the stall time-out ends the download.
    const Case cases[] = {{"cut=100000", 2000}, {"stall=100000", 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // The stall time-out has to stay above the 10 ms between chunks, or it would end the
        // download before byte 100000.
        ZELK_SetNetTimeouts(2000, c.stallMs);
        DownloadLog log;
        HostFile file = FileOpenUrl(SlowUrl(c.query).c_str(), 0, 0, DownloadLog::Proc, &log);
        ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
        Stopwatch watch;
        EXPECT_TRUE(ReadToEnd(file, 4096) == Slice(Data(), 0, 100000));
        // Integer division gives 12 chunks, so 120 ms of sending, plus the stall time-out and 1500
        // ms of slack: 1920 ms for the stall case, 3620 ms for the cut.
        EXPECT_LT(watch.Ms(), 100000 / 8192 * 10 + c.stallMs + 1500);
        EXPECT_EQ(FilePos(file, PosReceiving), 0u);
        EXPECT_EQ(FilePos(file, PosAvailable), 100000u);
        EXPECT_EQ(FilePos(file, PosEnd), 100000u); // the file ends where its data stopped
        EXPECT_NE(FileAtEnd(file), 0);
        // One past the new end. The position lies within the length the file was meant to have,
        // but its data never came.
        EXPECT_EQ(FileSeek(file, 100001), 0);
        // A broken download also gets its last call, and only one.
        EXPECT_EQ(log.DoneCalls(), 1);
        EXPECT_TRUE(log.Bytes() == Slice(Data(), 0, 100000));
        FileClose(file);
    }
}

TEST_F(UrlFileTest, LengthUnknownUntilTheDownloadIsOver) {
    HostFile file = FileOpenUrl(SlowUrl("nolength=1").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    // Without a length from the server the end stays unknown while bytes arrive; once the download
    // is over, the count of bytes received becomes the length.
    EXPECT_EQ(FilePos(file, PosEnd), kAllOnes);
    EXPECT_TRUE(ReadToEnd(file, 65536) == Data());
    EXPECT_EQ(FilePos(file, PosEnd), Data().size());
    EXPECT_NE(FileAtEnd(file), 0);
    FileClose(file);
}

TEST_F(UrlFileTest, Utf16UrlOpensTheSameFile) {
    const std::string url = Url();
    // Widening char by char is enough because the URL is plain ASCII. The iterators do not bring
    // the string's terminator along, so it is added separately.
    std::vector<uint16_t> wide(url.begin(), url.end());
    wide.push_back(0);
    // The cast only fits the parameter type; ZELK_UNICODE is what tells the host to read 16-bit
    // units.
    HostFile file =
        FileOpenUrl(reinterpret_cast<const char *>(wide.data()), 0, ZELK_UNICODE, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    EXPECT_TRUE(ReadToEnd(file, 65536) == Data());
    FileClose(file);
}

// Every failed open: no file, the host's error code, well within the
// time-outs, and the download procedure never called.
TEST_F(UrlFileTest, FailedOpensGiveAnErrorAndNoFileWithinTheTimeOuts) {
    // Two ways to get no answer: on `silent` the connection is made but nothing is sent, on `full`
    // it is never completed. The expected states keep them apart as stalled and not connected.
    SilentListener silent;
    SilentListener full(true);
    const uint16_t closedPort = ClosedLoopbackPort();
    struct Case {
        const char *name;
        std::string url;
        uint32_t offset;
        int error;
        uint32_t state;   // what the thread's last download record says
        const char *text; // how its text starts
    };
    // Offset 300000 is one past the last byte, so the server itself refuses the range. With
    // norange=1 the server sends the file anyway, and the host has to find out that 300005 lies
    // beyond it. An empty text accepts any wording.
    const Case cases[] = {
        {"missing file (404)", server_->Url("missing.bin"), 0, ZELK_ERROR_FILEOPEN,
         ZELK_DOWNLOAD_HTTP, "HTTP 404 Not Found"},
        {"server error (500)", Url("status=500"), 0, ZELK_ERROR_FILEOPEN, ZELK_DOWNLOAD_HTTP,
         "HTTP 500 Internal Server Error"},
        {"offset at the end (416)", Url(), uint32_t(Data().size()), ZELK_ERROR_FILEOPEN,
         ZELK_DOWNLOAD_HTTP, "HTTP 416 "},
        {"offset past the end, range ignored", Url("norange=1"), uint32_t(Data().size() + 5),
         ZELK_ERROR_FILEOPEN, ZELK_DOWNLOAD_UNUSABLE, "the offset 300005 lies past the end"},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/x.m4a", 0,
         ZELK_ERROR_NONET, ZELK_DOWNLOAD_NOCONNECT, ""},
        {"connection never completed", full.Url(), 0, ZELK_ERROR_TIMEOUT, ZELK_DOWNLOAD_NOCONNECT,
         ""},
        {"connection never answered", silent.Url(), 0, ZELK_ERROR_TIMEOUT, ZELK_DOWNLOAD_STALLED,
         "the server sent nothing for 500 ms"},
        {"answer slower than the stall time-out", Url("head_delay=3000"), 0, ZELK_ERROR_TIMEOUT,
         ZELK_DOWNLOAD_STALLED, "the server sent nothing for 500 ms"},
        {"unsupported scheme", "ftp://127.0.0.1/data.bin", 0, ZELK_ERROR_FILEOPEN,
         ZELK_DOWNLOAD_UNUSABLE, ""},
        {"not a URL", "no such thing", 0, ZELK_ERROR_FILEOPEN, ZELK_DOWNLOAD_UNUSABLE, ""},
    };
    // The expected texts name 500 ms, so they depend on this value.
    ZELK_SetNetTimeouts(500, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadLog log;
        Stopwatch watch;
        HostFile file = FileOpenUrl(c.url.c_str(), c.offset, 0, DownloadLog::Proc, &log);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(ZELK_ErrorGetCode(), c.error);
        // Leaves slack over the 500 ms time-outs, yet stays below the 3000 ms head delay, so an
        // open that waited for the late answer would fail here.
        EXPECT_LT(watch.Ms(), 2000);
        EXPECT_EQ(log.DataCalls() + log.DoneCalls(), 0);
        ZELK_DOWNLOADINFO info;
        // The failed open left no stream to ask, so handle 0 fetches the calling thread's last
        // download record.
        ASSERT_EQ(ZELK_StreamGetDownload(0, &info), 1);
        EXPECT_EQ(info.state, c.state);
        // rfind with start 0 can only match at the front, so this is a "starts with" test.
        EXPECT_EQ(std::string(info.text).rfind(c.text, 0), 0u) << info.text;
        EXPECT_NE(info.text[0], '\0'); // every failure says something
        // Reached only when a case wrongly opens; closing keeps that one failure from also
        // upsetting the counts in TearDown.
        if (file) FileClose(file);
    }
    EXPECT_EQ(FileOpenUrl(nullptr, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM);
}

} // namespace
