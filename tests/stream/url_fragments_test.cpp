// Fragmented files over URLs: ffmpeg's fragmenting forms served by the
// throttling loopback server, played while they download. Creation needs the
// movie box and the first fragment only, so it returns before the second
// fragment has arrived; the rest plays exactly as it comes.
#include "plugin/zelkalac.h"
#include "support/box_builder.h"
#include "support/fixtures.h"
#include "support/http_test_server.h"
#include "support/test_paths.h"
#include "support/url_test_util.h"

#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

struct Served {
    FixtureEntry entry;
    std::vector<uint8_t> bytes;
    uint64_t secondFragment = 0; // first byte of the second fragment
};

class UrlFragmentsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        served_ = new std::vector<Served>;
        for (const FixtureEntry &e : LoadManifest(GeneratedFixtureDir() + "/fragmented")) {
            Served s;
            s.entry = e;
            s.bytes = ReadFileBytes(e.m4aPath);
            // The movie box's own packets, when it has some, are the first fragment.
            const BoxSpan moof = FindBox(s.bytes, "moof", 0);
            const bool moviePackets = FindBox(s.bytes, "mdat").offset < moof.offset;
            s.secondFragment = moviePackets ? moof.offset : FindBox(s.bytes, "moof", 1).offset;
            dir_->Write(e.name + ".m4a", s.bytes.data(), s.bytes.size());
            served_->push_back(s);
        }
        server_ = new TestHttpServer(dir_->path());
        plugin_ = ZELK_PluginLoad(PluginPath());
    }
    static void TearDownTestSuite() {
        if (plugin_ != 0) ZELK_PluginFree(plugin_);
        delete server_;
        delete served_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        ASSERT_GE(served_->size(), 7u);
        ZELK_SetNetTimeouts(2000, 2000);
        files_ = ZELK_TestOpenFileCount();
        streams_ = ZELK_TestLiveStreamCount();
    }
    void TearDown() override {
        EXPECT_EQ(ZELK_TestOpenFileCount(), files_);
        EXPECT_EQ(ZELK_TestLiveStreamCount(), streams_);
    }

    static TempDir *dir_;
    static std::vector<Served> *served_;
    static TestHttpServer *server_;
    static uint32_t plugin_;
    uint32_t files_ = 0;
    uint32_t streams_ = 0;
};

TempDir *UrlFragmentsTest::dir_ = nullptr;
std::vector<Served> *UrlFragmentsTest::served_ = nullptr;
TestHttpServer *UrlFragmentsTest::server_ = nullptr;
uint32_t UrlFragmentsTest::plugin_ = 0;

std::vector<uint8_t> AsBytes(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    if (!bytes.empty()) memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Pulls 16-bit audio until the stream ends (30 s at most); the bytes the
// download had brought when the first samples came are kept.
std::vector<uint8_t> PlayToEnd(uint32_t handle, DownloadLog &log, size_t *arrivedAtFirst) {
    std::vector<uint8_t> out, buffer(1 << 15);
    *arrivedAtFirst = 0;
    Stopwatch watch;
    while (watch.Ms() < 30000) {
        const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), uint32_t(buffer.size()));
        if (got == ~uint32_t(0)) {
            ADD_FAILURE() << "ZELK_StreamGetData failed with " << ZELK_ErrorGetCode();
            return out;
        }
        if (got != 0 && out.empty()) *arrivedAtFirst = log.Bytes().size();
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (ZELK_StreamHasEnded(handle)) return out;
        if (got < buffer.size()) usleep(2000);
    }
    ADD_FAILURE() << "the stream did not end within 30 s";
    return out;
}

TEST_F(UrlFragmentsTest, EveryFormPlaysWhileItDownloads) {
    ASSERT_NE(plugin_, 0u) << "cannot load " << PluginPath();
    struct Path {
        const char *name;
        uint32_t (*create)(const char *url, uint32_t offset, uint32_t flags, ZELK_DOWNLOADPROC proc,
                           void *user);
    };
    const Path paths[] = {{"plug-in entry point", ZELK_ALAC_StreamCreateURL},
                          {"host's own path", ZELK_StreamCreateURL}};
    for (const Served &s : *served_) {
        const std::vector<uint8_t> expected =
            AsBytes(ExpectedInt16(ReadSourceSamples(s.entry), s.entry.bits));
        for (const Path &p : paths) {
            // The host's own path on two forms only: it adds nothing per form.
            if (p.create == ZELK_StreamCreateURL && s.entry.name != "empty_moov_1ch_16" &&
                s.entry.name != "frag_keyframe_2ch_16")
                continue;
            SCOPED_TRACE(s.entry.name + ", " + p.name);
            // About a second for the whole file, in a hundred pieces.
            const std::string query =
                "chunk=" + std::to_string(s.bytes.size() / 100 + 1) + "&delay=10";
            DownloadLog log;
            const uint32_t handle = p.create(server_->Url(s.entry.name + ".m4a", query).c_str(), 0,
                                             0, DownloadLog::Proc, &log);
            const size_t arrivedAtCreation = log.Bytes().size();
            ASSERT_NE(handle, 0u) << "error " << ZELK_ErrorGetCode();
            EXPECT_LT(arrivedAtCreation, s.secondFragment);
            size_t arrivedAtFirst = 0;
            const std::vector<uint8_t> played = PlayToEnd(handle, log, &arrivedAtFirst);
            EXPECT_LT(arrivedAtFirst, s.bytes.size() / 2);
            EXPECT_EQ(played.size(), expected.size());
            EXPECT_TRUE(played == expected) << "the samples differ from the source";
            EXPECT_EQ(ZELK_StreamGetLength(handle, 0),
                      uint64_t(s.entry.frames) * s.entry.channels * 2);
            EXPECT_EQ(ZELK_StreamFree(handle), 1);
            EXPECT_TRUE(log.Bytes() == s.bytes);
        }
    }
}

} // namespace
