/*
 * Drives AlacDecoderConfigure with hand-built cookies and checks the status, the parsed fields and
 * the sample buffers the decoder ends up holding. MakeConfig gives a configuration, CookieRecord
 * turns it into record bytes, and Atom and Concat put headers in front or extra bytes behind.
 * Configured resets a decoder, configures it once and releases it at the end of its scope. The
 * last two tests call the decoder functions directly, because they configure one decoder twice and
 * look at its pointers after each step.
 */
#include "decoder/alac_decoder.h"
#include "support/packet_writer.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// type must point to at least four characters; exactly four are copied, without the terminating
// zero.
std::vector<uint8_t> Atom(const char *type) {
    // The first four bytes are the big-endian size, 12, which counts the whole header; the last
    // four stay zero.
    std::vector<uint8_t> atom = {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(atom.data() + 4, type, 4);
    return atom;
}

// Parts are joined in the order given, so the lengths add up: two 12-byte headers and a 24-byte
// record make 48 bytes.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Configured {
    AlacDecoder decoder;
    int status;
    // size is passed apart from the vector, so a test can announce fewer bytes than the cookie
    // really holds.
    explicit Configured(const std::vector<uint8_t> &cookie, uint32_t size) {
        // Configuring replaces buffers the decoder already has, so its pointers must be null
        // before the first call.
        AlacDecoderReset(&decoder);
        status = AlacDecoderConfigure(&decoder, cookie.data(), size);
    }
    ~Configured() { AlacDecoderRelease(&decoder); }
};

TEST(AlacConfigure, AcceptedCookieLayouts) {
    AlacConfig config = MakeConfig(4096, 2, 16);
    std::vector<uint8_t> record = CookieRecord(config);
    // What counts is the size left after the skipped headers: 36 - 12 leaves the 24 bytes a record
    // needs, while 35 - 12 leaves 23 and is refused.
    struct Case {
        const char *name;
        std::vector<uint8_t> cookie;
        uint32_t size;
        int status;
    } cases[] = {
        {"bare record", record, 24, AlacStatusOk},
        {"alac header", Concat({Atom("alac"), record}), 36, AlacStatusOk},
        {"frma then alac", Concat({Atom("frma"), Atom("alac"), record}), 48, AlacStatusOk},
        {"frma only", Concat({Atom("frma"), record}), 36, AlacStatusOk},
        {"trailing bytes", Concat({record, std::vector<uint8_t>(20, 0xee)}), 44, AlacStatusOk},
        {"alac header, 23 left", Concat({Atom("alac"), record}), 35, AlacStatusInvalid},
        {"bare, 23 bytes", record, 23, AlacStatusInvalid},
        {"11 bytes", record, 11, AlacStatusInvalid},
        {"frma, 11 left", Concat({Atom("frma"), record}), 23, AlacStatusInvalid},
    };
    for (const Case &c : cases) {
        Configured configured(c.cookie, c.size);
        EXPECT_EQ(configured.status, c.status) << c.name;
        if (c.status == AlacStatusOk) {
            EXPECT_EQ(configured.decoder.config.framesPerPacket, 4096u) << c.name;
            EXPECT_EQ(configured.decoder.config.channelCount, 2u) << c.name;
            EXPECT_EQ(configured.decoder.config.sampleBits, 16u) << c.name;
            EXPECT_EQ(configured.decoder.config.sampleRate, 44100u) << c.name;
        } else {
            // The reset made this pointer null, and a refused cookie must leave it so.
            EXPECT_EQ(configured.decoder.bufferU, nullptr) << c.name;
        }
    }
}

TEST(AlacConfigure, FrmaAfterAlacIsTakenAsTheRecord) {
    // The "frma" bytes become framesPerPacket etc.: 0x0000000c, version 'f'.
    AlacConfig config = MakeConfig(4096, 2, 16);
    // Once the "alac" header is skipped, 36 bytes remain, so the refusal can't come from a short
    // cookie; the nonzero version byte is enough to cause it.
    std::vector<uint8_t> cookie = Concat({Atom("alac"), Atom("frma"), CookieRecord(config)});
    Configured configured(cookie, (uint32_t)cookie.size());
    EXPECT_EQ(configured.status, AlacStatusInvalid);
}

// Each row departs from an accepted configuration in one field, so its status can be traced to
// that field. Channel counts are tried at both edges: 0 and 9 fail, 8 passes.
TEST(AlacConfigure, FieldChecks) {
    struct Case {
        const char *name;
        uint32_t framesPerPacket, channels, sampleRate, version;
        int status;
    } cases[] = {
        {"8 channels", 4096, 8, 44100, 0, AlacStatusOk},
        {"0 channels", 4096, 0, 44100, 0, AlacStatusInvalid},
        {"9 channels", 4096, 9, 44100, 0, AlacStatusInvalid},
        {"0 samples per frame", 0, 2, 44100, 0, AlacStatusInvalid},
        {"0 sample rate", 4096, 2, 0, 0, AlacStatusInvalid},
        {"version 1", 4096, 2, 44100, 1, AlacStatusInvalid},
    };
    for (const Case &c : cases) {
        AlacConfig config = MakeConfig(c.framesPerPacket, c.channels, 16);
        config.sampleRate = c.sampleRate;
        config.formatVersion = (uint8_t)c.version;
        Configured configured(CookieRecord(config), 24);
        EXPECT_EQ(configured.status, c.status) << c.name;
    }
}

TEST(AlacConfigure, WrongVersionKeepsTheFieldsButAllocatesNothing) {
    AlacConfig config = MakeConfig(1024, 2, 24);
    config.formatVersion = 1;
    // The bytes of these two values differ, so a field read in the wrong byte order would show up,
    // 0x1234 as 0x3412.
    config.maxRun = 0x1234;
    config.maxPacketBytes = 0xdeadbeef;
    Configured configured(CookieRecord(config), 24);
    EXPECT_EQ(configured.status, AlacStatusInvalid);
    EXPECT_EQ(configured.decoder.config.formatVersion, 1u);
    EXPECT_EQ(configured.decoder.config.framesPerPacket, 1024u);
    EXPECT_EQ(configured.decoder.config.maxRun, 0x1234u);
    EXPECT_EQ(configured.decoder.config.maxPacketBytes, 0xdeadbeefu);
    EXPECT_EQ(configured.decoder.bufferU, nullptr);
    EXPECT_EQ(configured.decoder.bufferV, nullptr);
    EXPECT_EQ(configured.decoder.residualBuffer, nullptr);
}

TEST(AlacConfigure, BuffersAreZeroedAndLowBitsShareTheResiduals) {
    // With one channel bufferV is still expected, and at the full 300 samples.
    AlacConfig config = MakeConfig(300, 1, 16);
    config.riceMultiplier = 255;
    config.riceKLimit = 31; // no field besides the checked ones is refused
    Configured configured(CookieRecord(config), 24);
    ASSERT_EQ(configured.status, AlacStatusOk);
    const AlacDecoder &d = configured.decoder;
    // These stop the test on a null pointer, since the loop below reads through all three.
    ASSERT_NE(d.bufferU, nullptr);
    ASSERT_NE(d.bufferV, nullptr);
    ASSERT_NE(d.residualBuffer, nullptr);
    // The casts compare bare addresses, whatever the element types. Both pointers name one block,
    // which may therefore be freed only once.
    EXPECT_EQ((void *)d.lowBitsBuffer, (void *)d.residualBuffer);
    for (uint32_t i = 0; i < 300; i++) {
        EXPECT_EQ(d.bufferU[i], 0);
        EXPECT_EQ(d.bufferV[i], 0);
        EXPECT_EQ(d.residualBuffer[i], 0);
    }
}

TEST(AlacConfigure, ResetAndReleaseLeaveNullPointers) {
    AlacDecoder decoder;
    // The garbage fill proves that the nulls and zeros checked below come from the reset, not from
    // memory that happened to be clear.
    memset(&decoder, 0xab, sizeof(decoder));
    AlacDecoderReset(&decoder);
    EXPECT_EQ(decoder.config.framesPerPacket, 0u);
    EXPECT_EQ(decoder.config.sampleRate, 0u);
    EXPECT_EQ(decoder.bufferU, nullptr);
    EXPECT_EQ(decoder.lowBitsBuffer, nullptr);
    AlacDecoderRelease(&decoder); // nothing to free
    std::vector<uint8_t> record = CookieRecord(MakeConfig(64, 2, 16));
    ASSERT_EQ(AlacDecoderConfigure(&decoder, record.data(), 24), AlacStatusOk);
    // A second configuration replaces the buffers without leaking the first
    // ones (the leak checker of the sanitized build would report them).
    ASSERT_EQ(AlacDecoderConfigure(&decoder, record.data(), 24), AlacStatusOk);
    AlacDecoderRelease(&decoder);
    // Null pointers after a release put the decoder back in the state where another release has
    // nothing to free.
    EXPECT_EQ(decoder.bufferU, nullptr);
    EXPECT_EQ(decoder.bufferV, nullptr);
    EXPECT_EQ(decoder.residualBuffer, nullptr);
}

// A second configuration whose version is refused used to keep the first
// configuration's buffers beside the new, larger frame length: a packet
// decoded afterwards would have written past them.
TEST(AlacConfigure, RefusedSecondConfigurationLeavesNoStaleBuffers) {
    AlacDecoder decoder;
    AlacDecoderReset(&decoder);
    std::vector<uint8_t> small = CookieRecord(MakeConfig(64, 1, 16));
    ASSERT_EQ(AlacDecoderConfigure(&decoder, small.data(), 24), AlacStatusOk);
    // The first buffers hold 64 samples; this record asks for 4096 but carries a version that is
    // refused.
    AlacConfig larger = MakeConfig(4096, 1, 16);
    larger.formatVersion = 1;
    std::vector<uint8_t> refused = CookieRecord(larger);
    EXPECT_EQ(AlacDecoderConfigure(&decoder, refused.data(), 24), AlacStatusInvalid);
    // The new length is stored even though the call fails, so the status alone doesn't show that
    // the configuration is unchanged.
    EXPECT_EQ(decoder.config.framesPerPacket, 4096u);
    EXPECT_EQ(decoder.bufferU, nullptr);
    EXPECT_EQ(decoder.bufferV, nullptr);
    EXPECT_EQ(decoder.residualBuffer, nullptr);
    // This pointer shares the residual block, so it has to be cleared along with it or it would
    // point to freed memory.
    EXPECT_EQ(decoder.lowBitsBuffer, nullptr);
    AlacDecoderRelease(&decoder);
}

} // namespace
