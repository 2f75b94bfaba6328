// Where a download's bytes go: the newest in a memory window, the older ones in
// an unnamed temporary file in $TMPDIR. Reads and seeks anywhere in what has
// arrived give the same bytes wherever they are kept; a download no larger
// than the window never makes the file; a folder that cannot take it ends the
// download with the folder and the reason; nothing is left behind.
#include "hostapi/host_api.h"
#include "support/http_test_server.h"
#include "support/url_test_util.h"

#include "zelk.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSmallWindow = 65536; // the smallest window: 300000 bytes go to the file

// Open descriptors of this process that lead into folder (the store's file
// shows as "FOLDER/#123 (deleted)" or "FOLDER/zelk-download-... (deleted)").
int FilesOpenIn(const std::string &folder) {
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (const dirent *e = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (strncmp(target, (folder + "/").c_str(), folder.size() + 1) == 0) count++;
    }
    closedir(fds);
    return count;
}

int EntriesIn(const std::string &folder) {
    int count = 0;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return -1;
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) count++;
    closedir(d);
    return count;
}

class UrlStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        data_ = new std::vector<uint8_t>(PseudoRandomBytes(300000, 11));
        dir_->Write("data.bin", data_->data(), data_->size());
        server_ = new TestHttpServer(dir_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete data_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        ZELK_SetNetTimeouts(2000, 2000);
        const char *tmp = getenv("TMPDIR");
        savedTmp_ = tmp ? tmp : "";
        hadTmp_ = tmp != nullptr;
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        ZELK_TestUrlWindow(0);
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(FilesOpenIn(tmp_.path()), 0);
        EXPECT_EQ(EntriesIn(tmp_.path()), 0);
    }

    static const std::vector<uint8_t> &Data() { return *data_; }
    static std::string Url(const std::string &query = "") {
        return server_->Url("data.bin", query);
    }
    std::vector<uint8_t> Slice(uint64_t from, uint64_t count) const {
        from = std::min<uint64_t>(from, Data().size());
        count = std::min<uint64_t>(count, Data().size() - from);
        return std::vector<uint8_t>(Data().begin() + long(from),
                                    Data().begin() + long(from + count));
    }

    TempDir tmp_; // the downloads' temporary folder
    std::string savedTmp_;
    bool hadTmp_ = false;
    static TempDir *dir_;
    static std::vector<uint8_t> *data_;
    static TestHttpServer *server_;
};

TempDir *UrlStoreTest::dir_ = nullptr;
std::vector<uint8_t> *UrlStoreTest::data_ = nullptr;
TestHttpServer *UrlStoreTest::server_ = nullptr;

// Every byte, in many request sizes, from a download that goes through the
// file: requests cross the edge between the file and the window, and between
// the read window's blocks, at every kind of offset.
TEST_F(UrlStoreTest, ReadsEveryByteThroughTheFileAndTheWindowInAnyRequestSize) {
    ZELK_TestUrlWindow(kSmallWindow);
    for (uint32_t request : {1u, 7u, 4096u, 65537u, 131072u, 200000u, 1000000u}) {
        SCOPED_TRACE("request " + std::to_string(request));
        for (const char *query : {"", "chunk=8192&delay=2"}) {
            SCOPED_TRACE(query);
            HostFile file = FileOpenUrl(Url(query).c_str(), 0, 0, nullptr, nullptr);
            ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
            std::vector<uint8_t> got, buffer(request);
            for (;;) {
                const uint32_t n = FileRead(file, buffer.data(), request);
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
                if (n < request) break;
            }
            EXPECT_TRUE(got == Data());
            EXPECT_EQ(FilesOpenIn(tmp_.path()), 1); // the store's file, unnamed
            EXPECT_EQ(EntriesIn(tmp_.path()), 0);
            FileClose(file);
        }
    }
}

// Seeks behind the front (into the file), ahead of it (waited for), and
// reads across the window's edge, in a seeded random order, against the data.
TEST_F(UrlStoreTest, SeeksBehindAndAheadOfTheFrontGiveTheSameBytes) {
    ZELK_TestUrlWindow(kSmallWindow);
    std::mt19937 random(5);
    // 8 KiB every 5 ms: the front moves through the whole test.
    HostFile file = FileOpenUrl(Url("chunk=8192&delay=5").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    bool behind = false, ahead = false;
    for (int i = 0; i < 300; i++) {
        const uint64_t available = FilePos(file, PosAvailable);
        const uint64_t target = random() % (Data().size() + 1);
        const uint32_t length = 1 + random() % 70000;
        behind = behind || (target + length < available && available > 2 * kSmallWindow);
        ahead = ahead || target > available;
        ASSERT_NE(FileSeek(file, target), 0) << target;
        std::vector<uint8_t> buffer(length);
        const uint32_t n = FileRead(file, buffer.data(), length);
        buffer.resize(n);
        ASSERT_TRUE(buffer == Slice(target, length)) << "at " << target << ", " << length;
    }
    EXPECT_TRUE(behind);
    EXPECT_TRUE(ahead);
    FileClose(file);
}

// With the default window (1 MiB) a 300000-byte download stays in memory: no
// file is made, so even a folder that cannot hold one does not matter.
TEST_F(UrlStoreTest, DownloadSmallerThanTheWindowNeverTouchesTheDisk) {
    setenv("TMPDIR", (tmp_.path() + "/no/such/folder").c_str(), 1);
    HostFile file = FileOpenUrl(Url("chunk=8192&delay=1").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    std::vector<uint8_t> all(Data().size());
    EXPECT_EQ(FileRead(file, all.data(), uint32_t(all.size())), Data().size());
    EXPECT_TRUE(all == Data());
    EXPECT_EQ(FilesOpenIn(tmp_.path()), 0);
    FileClose(file);
    ZELK_DOWNLOADINFO info;
    ASSERT_EQ(ZELK_StreamGetDownload(0, &info), 1);
    EXPECT_EQ(info.state, uint32_t(ZELK_DOWNLOAD_COMPLETE));
    EXPECT_EQ(info.received, Data().size());
}

// A folder that cannot take the file ends the download where the window
// filled: what arrived before stays readable, the file ends there, and the
// download's record names the folder and the reason.
TEST_F(UrlStoreTest, FolderThatCannotTakeTheFileEndsTheDownloadAndSaysWhy) {
    ZELK_TestUrlWindow(kSmallWindow);
    const std::string notAFolder = dir_->path() + "/data.bin/tmp"; // below a regular file
    setenv("TMPDIR", notAFolder.c_str(), 1);
    HostFile file = FileOpenUrl(Url().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr) << "error " << ZELK_ErrorGetCode();
    std::vector<uint8_t> all(Data().size());
    const uint32_t got = FileRead(file, all.data(), uint32_t(all.size()));
    EXPECT_GE(got, kSmallWindow - 16384); // the window's worth, less at most one piece
    EXPECT_LE(got, kSmallWindow);
    all.resize(got);
    EXPECT_TRUE(all == Slice(0, got));
    EXPECT_EQ(FilePos(file, PosReceiving), 0u);
    EXPECT_EQ(FilePos(file, PosEnd), got);
    FileClose(file);
    ZELK_DOWNLOADINFO info;
    ASSERT_EQ(ZELK_StreamGetDownload(0, &info), 1);
    EXPECT_EQ(info.state, uint32_t(ZELK_DOWNLOAD_STORE));
    EXPECT_EQ(info.received, got);
    EXPECT_EQ(info.length, Data().size());
    EXPECT_EQ(std::string(info.text), "cannot make the download's temporary file in " + notAFolder +
                                          ": " + strerror(ENOTDIR));
}

} // namespace
