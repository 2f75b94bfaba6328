// The WAV header writer on its own: RF64 for data past the 32-bit sizes,
// checked without a 4 GiB file, and the LIST/INFO chunk of the tags.
#include "tools/wav_reader.h"

#include "tools/output/wav_writer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::vector<WavInfoTag> kTags = {{"INAM", "Title"}, {"IART", "Odd"}, {"IPRT", "3/9"}};

// The header for dataBytes, with one frame of samples behind it: our reader
// (the data running past the bytes given) finds the sizes it was made with.
TEST(WavHeader, Rf64PastTheRiffSizesAndRiffUpToThem) {
    const struct {
        WavFormat format;
        uint64_t dataBytes;
        bool rf64;
        std::vector<WavInfoTag> tags;
    } cases[] = {
        // 35 minutes of 8-channel 96 kHz 24-bit audio: 4.84 GB.
        {{96000, 8, SampleFormat::S24}, 35ull * 60 * 96000 * 24, true, kTags},
        {{44100, 2, SampleFormat::F32}, 5ull << 30, true, {}},
        {{48000, 6, SampleFormat::S16}, (1ull << 32) + 12 * 1000, true, kTags},
        {{44100, 2, SampleFormat::S16}, 1000, false, kTags},
        {{44100, 1, SampleFormat::S32}, 4000, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBytes) + " bytes, " + std::to_string(c.format.channels) +
                     " channels of " + SampleFormatName(c.format.sample));
        const uint64_t limit = WavMaxDataBytes(c.format, c.tags);
        EXPECT_EQ(c.rf64, c.dataBytes > limit) << "limit " << limit;
        std::vector<uint8_t> bytes = WavHeader(c.format, c.tags, c.dataBytes, c.rf64);
        const size_t headerBytes = bytes.size();
        bytes.resize(headerBytes + WavBytesPerFrame(c.format), 0);
        WavFile wav = ParseWav(bytes, true);
        ASSERT_TRUE(wav.ok) << wav.error;
        EXPECT_EQ(wav.rf64, c.rf64);
        EXPECT_EQ(wav.dataSize64, c.dataBytes);
        EXPECT_EQ(wav.riffSize64, headerBytes - 8 + c.dataBytes);
        EXPECT_EQ(wav.dataSize, c.rf64 ? 0xffffffffu : c.dataBytes);
        if (c.rf64) {
            EXPECT_EQ(wav.sampleCount64, c.dataBytes / WavBytesPerFrame(c.format));
        }
        EXPECT_EQ(wav.channels, c.format.channels);
        EXPECT_EQ(wav.bitsPerSample, WavBytesPerSample(c.format) * 8);
        EXPECT_EQ(wav.hasFact, c.format.sample == SampleFormat::F32);
        EXPECT_EQ(wav.hasList, !c.tags.empty());
        for (const WavInfoTag &tag : c.tags)
            EXPECT_EQ(wav.info[tag.id], tag.text);
    }
}

// ffprobe, where installed, reads the RF64 header's length: the duration of
// the 4.84 GB of samples it announces.
TEST(WavHeader, Rf64LengthReadByFfprobe) {
    if (system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
    const WavFormat format = {96000, 8, SampleFormat::S24};
    const uint64_t frames = 35ull * 60 * 96000;
    std::vector<uint8_t> bytes = WavHeader(format, kTags, frames * 24, true);
    bytes.resize(bytes.size() + 24 * 4800, 0);
    char path[] = "/tmp/zelkalac-rf64-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *file = fdopen(fd, "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    FILE *pipe = popen((std::string("ffprobe -v error -show_entries "
                                    "stream=codec_name,channels,duration_ts -of default=nw=1 ") +
                        path)
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    unlink(path);
    EXPECT_NE(out.find("codec_name=pcm_s24le\n"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("duration_ts=" + std::to_string(frames) + "\n"), std::string::npos) << out;
}

} // namespace
