// Host streams: how ZELK_StreamGetData pulls from a sample procedure, and how
// the application calls reach a stream's callbacks.
#include "hostapi/host_api.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// What ZELK_StreamGetLength and ZELK_StreamSetPosition return on failure. 0 could not serve, since
// it is a valid answer: a set to position 0 succeeds and returns 0.
const uint64_t kAllOnes = ~uint64_t(0);

// A sample procedure of the test's own: it hands out `total` bytes of a
// counting pattern, at most `chunk` per call, then reports the end. While
// `stalled` is set it produces nothing (the data has not arrived).
struct Source {
    uint32_t total = 0;
    uint32_t chunk = 0;
    // Doubles as the read position: the next byte handed out is uint8_t(given). Setting it back to
    // 0 rewinds the pattern, which is how CbSet restarts it.
    uint32_t given = 0;
    bool stalled = false;
    bool endWithLastData = false; // report the end with the last bytes, not after them
    uint32_t overclaim = 0;       // added to the count it returns (a faulty procedure)
    // The length offered on each call, in order, stalled calls included, so a test can check both
    // how often the procedure was asked and how much room it was given.
    std::vector<uint32_t> requests;
};

// Hands out the smallest of what is left, `chunk` and `length`. The request is logged before the
// stall check, so a call that yields nothing still shows up in `requests`.
uint32_t SourceProc(uint32_t, void *buffer, uint32_t length, void *user) {
    Source *s = static_cast<Source *>(user);
    s->requests.push_back(length);
    // No bytes and no end flag: the host must read this as "nothing yet", not as the end.
    if (s->stalled) return 0;
    uint32_t n = s->total - s->given;
    if (n > s->chunk) n = s->chunk;
    if (n > length) n = length;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = uint8_t(s->given + i);
    s->given += n;
    // With total 100 and chunk 64 the calls give 64, 36, then 0 with the end flag. With
    // endWithLastData the flag comes along with the 36 and there is no third call.
    const bool end = s->given == s->total && (n == 0 || s->endWithLastData);
    // Count and end flag share one word, so the count has to stay clear of the flag bit.
    // `overclaim` changes only the returned number; the bytes written and `given` stay truthful.
    return (n + s->overclaim) | (end ? ZELK_STREAMPROC_END : 0);
}

// `s` goes in as the user pointer, so the Source must outlive the stream.
uint32_t MakeStream(Source *s, const void *callbacks = nullptr, uint32_t flags = 0) {
    return NewStream(44100, 2, flags, SourceProc, s, callbacks);
}

// Checks the first `count` bytes against the pattern from source byte `from`; both sides wrap at
// 256. A failed ASSERT leaves only this helper, so the calling test goes on.
void ExpectCounting(const std::vector<uint8_t> &bytes, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(bytes[i], uint8_t(from + i)) << "byte " << i;
}

TEST(HostStreamCreate, RateOrChannelsZeroIsRefused) {
    Source s;
    // Counts are compared with this starting value instead of 0, so streams alive elsewhere in the
    // process do not matter.
    const uint32_t live = ZELK_TestLiveStreamCount();
    EXPECT_EQ(NewStream(0, 2, 0, SourceProc, &s, nullptr), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM);
    EXPECT_EQ(NewStream(44100, 0, 0, SourceProc, &s, nullptr), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM);
    EXPECT_EQ(NewStream(44100, 2, 0, nullptr, &s, nullptr), 0u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_ILLPARAM);
    EXPECT_EQ(ZELK_TestLiveStreamCount(), live);
}

TEST(HostStreamCreate, HandlesAreDistinctAndCounted) {
    Source a, b;
    const uint32_t live = ZELK_TestLiveStreamCount();
    const uint32_t ha = MakeStream(&a);
    const uint32_t hb = MakeStream(&b);
    EXPECT_NE(ha, 0u);
    EXPECT_NE(hb, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_OK);
    EXPECT_EQ(ZELK_TestLiveStreamCount(), live + 2);
    EXPECT_NE(ZELK_StreamFree(ha), 0);
    EXPECT_NE(ZELK_StreamFree(hb), 0);
    EXPECT_EQ(ZELK_TestLiveStreamCount(), live);
    // The handle is already dead here: the second free has to fail and leave the live count alone.
    EXPECT_EQ(ZELK_StreamFree(ha), 0);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
}

TEST(HostStreamGetData, LoopsUntilTheBufferIsFull) {
    Source s;
    s.total = 1000;
    s.chunk = 64;
    const uint32_t h = MakeStream(&s);
    std::vector<uint8_t> out(300);
    // Four calls of 64 give 256 bytes and a fifth fills the last 44, although the source could
    // give 64. 700 bytes remain in the source, so the stream has not ended.
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 300), 300u);
    ExpectCounting(out, 0, 300);
    // Each call is offered exactly the room that is left.
    EXPECT_EQ(s.requests, (std::vector<uint32_t>{300, 236, 172, 108, 44}));
    EXPECT_EQ(ZELK_StreamHasEnded(h), 0);
    ZELK_StreamFree(h);
}

TEST(HostStreamGetData, EndIsRememberedAndStopsFurtherCalls) {
    for (bool withLastData : {false, true}) {
        SCOPED_TRACE(withLastData ? "end with the last bytes" : "end after them");
        Source s;
        s.total = 100;
        s.chunk = 64;
        s.endWithLastData = withLastData;
        const uint32_t h = MakeStream(&s);
        std::vector<uint8_t> out(500);
        // The buffer has room for 500, so one call drains the source and also meets the end flag,
        // in either form.
        EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 500), 100u);
        ExpectCounting(out, 0, 100);
        EXPECT_EQ(ZELK_StreamHasEnded(h), 1);
        // Three calls when the end comes after the data, two when it comes with it, so the count
        // is recorded instead of written out.
        const size_t calls = s.requests.size();
        EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 500), 0u);
        EXPECT_EQ(s.requests.size(), calls); // the procedure is not asked again
        ZELK_StreamFree(h);
    }
}

TEST(HostStreamGetData, CallThatProducesNothingReturnsWhatThereIs) {
    Source s;
    s.total = 1000;
    s.chunk = 50;
    const uint32_t h = MakeStream(&s);
    std::vector<uint8_t> out(200);
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 100), 100u);
    s.stalled = true;
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 200), 0u);
    EXPECT_EQ(s.requests.back(), 200u);
    EXPECT_EQ(ZELK_StreamHasEnded(h), 0); // no data yet is not the end
    s.stalled = false;
    // Takes four calls of 50. The pattern goes on at byte 100, which shows that the stalled call
    // neither lost nor repeated anything.
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 200), 200u);
    ExpectCounting(out, 100, 200);
    ZELK_StreamFree(h);
}

TEST(HostStreamGetData, CountAboveTheRoomIsCappedAtTheRoom) {
    Source s;
    s.total = 1000;
    s.chunk = 64;
    // The first call writes 64 bytes but returns 1064 for a room of 100. Only the returned total
    // is checked, since the procedure never wrote the bytes beyond 64.
    s.overclaim = 1000;
    const uint32_t h = MakeStream(&s);
    std::vector<uint8_t> out(100);
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 100), 100u);
    ZELK_StreamFree(h);
}

TEST(HostStreamGetData, ZeroLengthAndBadHandle) {
    Source s;
    s.total = 10;
    s.chunk = 10;
    const uint32_t h = MakeStream(&s);
    uint8_t byte;
    EXPECT_EQ(ZELK_StreamGetData(h, &byte, 0), 0u);
    // A zero-length request has nothing to fill, so it must return without calling the procedure.
    EXPECT_TRUE(s.requests.empty());
    ZELK_StreamFree(h);
    // A bad handle gives 32-bit all ones, which keeps it apart from the 0 of a stalled, ended or
    // zero-length read.
    EXPECT_EQ(ZELK_StreamGetData(h, &byte, 1), ~uint32_t(0));
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
}

// ---- callbacks ----

struct Calls {
    int frees = 0;
    uint32_t lengthMode = 0;
    uint64_t position = 0;
    uint32_t positionMode = 0;
    uint32_t attribute = 0;
    uint32_t attributeSize = 0;
    // The record as the host passed it in, before CbInfo changed it.
    ZELK_STREAMINFO seenInfo{};
    // Lets one user pointer serve both the callbacks and the sample procedure; CallsProc picks
    // this member out.
    Source source;
};

void CbFree(void *user) {
    static_cast<Calls *>(user)->frees++;
}
// Any mode but 0 is refused: the error is reported first, then the failure value returned, so the
// test can see whether the host keeps the plug-in's code.
uint64_t CbLength(void *user, uint32_t mode) {
    static_cast<Calls *>(user)->lengthMode = mode;
    if (mode != 0) {
        ReportError(ErrorUnsupportedMode);
        return kAllOnes;
    }
    return 123456;
}
void CbInfo(void *user, ZELK_STREAMINFO *info) {
    // Must come before the writes below, or seenInfo would hold this callback's own values instead
    // of the host's.
    static_cast<Calls *>(user)->seenInfo = *info;
    info->ctype = 0x10e00;
    info->origres = 24;
}
uint32_t CbCan(void *user, uint64_t position, uint32_t mode) {
    Calls *c = static_cast<Calls *>(user);
    c->position = position;
    c->positionMode = mode;
    return position < 1000 ? 1 : 0;
}
uint64_t CbSet(void *user, uint64_t position, uint32_t mode) {
    Calls *c = static_cast<Calls *>(user);
    c->position = position;
    c->positionMode = mode;
    if (position >= 1000) {
        ReportError(ErrorBadPosition);
        return kAllOnes;
    }
    // Rewinds to the start of the pattern whatever position was asked for.
    c->source.given = 0;
    // Rounds down to a multiple of 16, so 37 gives 32. The result differs from the request, which
    // shows whose number the host returns.
    return position & ~uint64_t(15);
}
uint32_t CbAttribute(void *user, uint32_t attribute, float *value, uint32_t size) {
    Calls *c = static_cast<Calls *>(user);
    c->attribute = attribute;
    c->attributeSize = size;
    *value = 1411.2f;
    return 1;
}

uint32_t CallsProc(uint32_t handle, void *buffer, uint32_t length, void *user) {
    return SourceProc(handle, buffer, length, &static_cast<Calls *>(user)->source);
}

ZELK_STREAMCALLBACKS FullCallbacks() {
    // Value-initialised, so a slot that is not assigned stays null.
    ZELK_STREAMCALLBACKS cb{};
    cb.free = CbFree;
    cb.getLength = CbLength;
    cb.getInfo = CbInfo;
    cb.canSetPosition = CbCan;
    cb.setPosition = CbSet;
    cb.getAttribute = CbAttribute;
    return cb;
}

TEST(HostStreamCallbacks, EachCallReachesItsSlotWithItsArguments) {
    Calls c;
    const ZELK_STREAMCALLBACKS cb = FullCallbacks();
    // Rate, channels and flags differ from one another and from MakeStream's, so mixed-up or
    // default values would show in seenInfo.
    const uint32_t h = NewStream(48000, 6, 0x100, CallsProc, &c, &cb);
    ASSERT_NE(h, 0u);

    EXPECT_EQ(ZELK_StreamGetLength(h, 0), 123456u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_OK);
    EXPECT_EQ(ZELK_StreamGetLength(h, 0x100), kAllOnes);
    EXPECT_EQ(c.lengthMode, 0x100u);
    EXPECT_EQ(ZELK_ErrorGetCode(), ErrorUnsupportedMode); // the plug-in's error stands

    ZELK_STREAMINFO info;
    // Filled with junk so that a field the host leaves unset cannot pass for a 0 it wrote.
    memset(&info, 0xee, sizeof info);
    EXPECT_EQ(ZELK_StreamGetInfo(h, &info), 1);
    EXPECT_EQ(c.seenInfo.freq, 48000u); // filled before the plug-in saw it
    EXPECT_EQ(c.seenInfo.chans, 6u);
    EXPECT_EQ(c.seenInfo.flags, 0x100u);
    EXPECT_EQ(c.seenInfo.plugin, 0u);
    EXPECT_EQ(info.ctype, 0x10e00u);
    EXPECT_EQ(info.origres, 24u);
    EXPECT_EQ(info.freq, 48000u);

    // 999 and 1000 lie on either side of CbCan's limit, so both of its answers are seen to come
    // through.
    EXPECT_EQ(ZELK_StreamCanSetPosition(h, 999, 7), 1);
    EXPECT_EQ(c.position, 999u);
    EXPECT_EQ(c.positionMode, 7u);
    EXPECT_EQ(ZELK_StreamCanSetPosition(h, 1000, 0), 0);

    float value = 0;
    EXPECT_EQ(ZELK_StreamGetAttribute(h, 12, &value, 0), 1);
    EXPECT_FLOAT_EQ(value, 1411.2f);
    EXPECT_EQ(c.attribute, 12u);
    EXPECT_EQ(c.attributeSize, 0u);

    EXPECT_EQ(ZELK_StreamSetPosition(h, 37, 3), 32u);
    EXPECT_EQ(c.positionMode, 3u);
    EXPECT_EQ(ZELK_StreamSetPosition(h, 5000, 0), kAllOnes);
    EXPECT_EQ(ZELK_ErrorGetCode(), ErrorBadPosition);

    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(ZELK_StreamFree(h), 1);
    EXPECT_EQ(c.frees, 1);
    EXPECT_EQ(ZELK_StreamGetLength(h, 0), kAllOnes);
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
    // The failed lookup after the free must not run the free callback again.
    EXPECT_EQ(c.frees, 1);
}

TEST(HostStreamCallbacks, SuccessfulSetPositionClearsTheEnd) {
    Calls c;
    c.source.total = 40;
    c.source.chunk = 40;
    const ZELK_STREAMCALLBACKS cb = FullCallbacks();
    const uint32_t h = NewStream(8000, 1, 0, CallsProc, &c, &cb);
    std::vector<uint8_t> out(100);
    // The first call gives 40 bytes and the second 0 with the end flag, so a single read both
    // drains the source and ends the stream.
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 100), 40u);
    EXPECT_EQ(ZELK_StreamHasEnded(h), 1);
    EXPECT_EQ(ZELK_StreamSetPosition(h, 5000, 0), kAllOnes); // refused: still ended
    EXPECT_EQ(ZELK_StreamHasEnded(h), 1);
    EXPECT_EQ(ZELK_StreamSetPosition(h, 0, 0), 0u);
    EXPECT_EQ(ZELK_StreamHasEnded(h), 0);
    // Needs both halves of the reset: CbSet rewinds the source, and the host drops its end mark.
    // With the mark still set this read would return 0.
    EXPECT_EQ(ZELK_StreamGetData(h, out.data(), 100), 40u);
    ExpectCounting(out, 0, 40);
    ZELK_StreamFree(h);
}

TEST(HostStreamCallbacks, MissingCallbacksAreNotAvailable) {
    Source s;
    const ZELK_STREAMCALLBACKS none{};
    // A table of null slots and no table at all must behave alike. The cast gives both list
    // elements one type, without which the loop's list would not compile.
    for (const ZELK_STREAMCALLBACKS *cb :
         {&none, static_cast<const ZELK_STREAMCALLBACKS *>(nullptr)}) {
        const uint32_t h = MakeStream(&s, cb);
        ASSERT_NE(h, 0u);
        float value = 0;
        EXPECT_EQ(ZELK_StreamGetLength(h, 0), kAllOnes);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
        EXPECT_EQ(ZELK_StreamGetAttribute(h, 12, &value, 0), 0);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
        EXPECT_EQ(ZELK_StreamCanSetPosition(h, 0, 0), 0);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
        EXPECT_EQ(ZELK_StreamSetPosition(h, 0, 0), kAllOnes);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_NOTAVAIL);
        // The host's own fields need no plug-in; its words stay 0.
        ZELK_STREAMINFO info;
        memset(&info, 0xee, sizeof info);
        EXPECT_EQ(ZELK_StreamGetInfo(h, &info), 1);
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 2u);
        EXPECT_EQ(info.ctype, 0u);
        EXPECT_EQ(info.origres, 0u);
        // A stream without a free callback is still freed.
        EXPECT_EQ(ZELK_StreamFree(h), 1);
        EXPECT_EQ(ZELK_StreamGetInfo(h, &info), 0);
        EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
    }
}

TEST(HostStreamCallbacks, UnknownHandleIsAHandleError) {
    const uint32_t bogus = 0xfffffff7u;
    float value;
    ZELK_STREAMINFO info;
    // Braced initialisers run in order, so ZELK_StreamFree is the last call made before the error
    // code is read below.
    struct {
        const char *what;
        bool failed;
    } results[] = {
        {"GetLength", ZELK_StreamGetLength(bogus, 0) == kAllOnes},
        {"GetInfo", ZELK_StreamGetInfo(bogus, &info) == 0},
        {"GetAttribute", ZELK_StreamGetAttribute(bogus, 12, &value, 0) == 0},
        {"CanSetPosition", ZELK_StreamCanSetPosition(bogus, 0, 0) == 0},
        {"SetPosition", ZELK_StreamSetPosition(bogus, 0, 0) == kAllOnes},
        {"Free", ZELK_StreamFree(bogus) == 0},
    };
    for (const auto &r : results)
        EXPECT_TRUE(r.failed) << r.what;
    EXPECT_EQ(ZELK_ErrorGetCode(), ZELK_ERROR_HANDLE);
}

// The plug-in frees its stream record in the free callback; a free from one
// thread while another is inside the sample procedure must wait for it.
struct Race {
    std::atomic<bool> inside{false};
    std::atomic<bool> procDone{false};
    // Needs no atomic: it is read only after the free has returned and the player thread has been
    // joined.
    bool doneWhenFreed = false;
};

uint32_t SlowProc(uint32_t, void *, uint32_t length, void *user) {
    Race *r = static_cast<Race *>(user);
    r->inside = true;
    // Holds the procedure open long enough for the other thread's free to arrive while it is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r->procDone = true;
    return length;
}

void RaceFree(void *user) {
    Race *r = static_cast<Race *>(user);
    // Copies the flag at the moment of the free: false here means the record was released while
    // the procedure was still using it.
    r->doneWhenFreed = r->procDone;
}

TEST(HostStreamThreads, FreeWaitsForTheSampleProcedure) {
    Race r;
    ZELK_STREAMCALLBACKS cb{};
    cb.free = RaceFree;
    const uint32_t h = NewStream(44100, 2, 0, SlowProc, &r, &cb);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> out(64);
    std::thread player([&] { ZELK_StreamGetData(h, out.data(), 64); });
    // Without this wait the free could run before the procedure was entered, and the test would
    // prove nothing.
    while (!r.inside)
        std::this_thread::yield();
    EXPECT_EQ(ZELK_StreamFree(h), 1);
    // The thread uses `out` and `r`, which live in this function, so it must finish before they
    // go.
    player.join();
    EXPECT_TRUE(r.doneWhenFreed);
}

} // namespace
