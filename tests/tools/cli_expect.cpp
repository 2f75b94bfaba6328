/*
 * Works out what a decode of a fixture has to produce and compares it with what came out. Both
 * builders of expected bytes start from the fixture's source samples, which are interleaved, so a
 * frame position is multiplied by the channel count before it indexes them. One gives the stream's
 * own 16-bit or float output, the other a chosen sample format, borrowing the first for floats. An
 * out-of-range start yields an empty buffer, which the comparison reports as a failure rather than
 * a match.
 */
#include "tools/cli_expect.h"

#include <string.h>

#include <fstream>

std::vector<uint8_t> ExpectedBytes(const FixtureEntry &entry, bool floatOutput,
                                   uint64_t firstFrame) {
    std::vector<int32_t> source = ReadSourceSamples(entry);
    const size_t skip = static_cast<size_t>(firstFrame) * static_cast<size_t>(entry.channels);
    if (skip > source.size()) return {};
    source.erase(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(skip));
    std::vector<uint8_t> bytes;
    if (floatOutput) {
        std::vector<float> values = ExpectedFloat(source, entry.bits);
        bytes.resize(values.size() * 4);
        memcpy(bytes.data(), values.data(), bytes.size());
    } else {
        std::vector<int16_t> values = ExpectedInt16(source, entry.bits);
        bytes.resize(values.size() * 2);
        memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes; // the test machine is little-endian, as the output is
}

int FormatBytes(const FixtureEntry &entry, const std::string &format) {
    if (format == "default") return entry.bits <= 16 ? 2 : 3;
    return format == "s16" ? 2 : format == "s24" ? 3 : 4;
}

std::vector<uint8_t> ExpectedPcm(const FixtureEntry &entry, const std::string &format,
                                 uint64_t firstFrame, uint64_t endFrame) {
    if (format == "f32") {
        std::vector<uint8_t> bytes = ExpectedBytes(entry, true, firstFrame);
        // The float bytes already begin at firstFrame, so the cut is relative to it: frames 100 to
        // 150 of a stereo entry leave 50 * 2 * 4 = 400 bytes.
        if (endFrame)
            bytes.resize(static_cast<size_t>((endFrame - firstFrame) * entry.channels * 4));
        return bytes;
    }
    std::vector<int32_t> source = ReadSourceSamples(entry);
    const size_t channels = static_cast<size_t>(entry.channels);
    const size_t last = endFrame ? static_cast<size_t>(endFrame) : source.size() / channels;
    if (firstFrame > last || last * channels > source.size()) return {};
    const int width = FormatBytes(entry, format);
    std::vector<uint8_t> bytes;
    for (size_t i = static_cast<size_t>(firstFrame) * channels; i < last * channels; ++i) {
        // The source value at the top of a width-byte integer (s16 of a
        // 24-bit source drops the low byte, as the plug-in's 16-bit output does).
        const int shift = width * 8 - entry.bits;
        // Multiplying widens negative samples without left-shifting a negative number: -1 from a
        // 16-bit source becomes -256 in s24, written as 00 FF FF.
        const int64_t v = shift >= 0 ? static_cast<int64_t>(source[i]) * (int64_t(1) << shift)
                                     : static_cast<int64_t>(source[i]) >> -shift;
        for (int b = 0; b < width; ++b)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
    }
    return bytes;
}

::testing::AssertionResult SameSamples(const std::vector<uint8_t> &actual,
                                       const std::vector<uint8_t> &expected, int bytesPerSample) {
    // Without this, two empty buffers would compare equal and a test that expected nothing by
    // mistake would pass.
    if (expected.empty()) return ::testing::AssertionFailure() << "no expected samples";
    const size_t n = actual.size() < expected.size() ? actual.size() : expected.size();
    for (size_t i = 0; i < n; i += bytesPerSample) {
        if (memcmp(&actual[i], &expected[i], bytesPerSample) != 0)
            return ::testing::AssertionFailure()
                   << "first difference at sample " << i / bytesPerSample << " of "
                   << expected.size() / bytesPerSample;
    }
    // Lengths are compared last, so a wrong sample in the common part is named before a short or
    // long buffer is.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " bytes of samples, expected " << expected.size();
    return ::testing::AssertionSuccess();
}

uint64_t MdatPayloadBytes(const std::string &m4aPath) {
    std::vector<uint8_t> file = ReadFileBytes(m4aPath);
    size_t at = 0;
    while (at + 8 <= file.size()) {
        // A box starts with its size, big-endian and counting the 8-byte header, then its
        // four-letter type; a 32-byte first box puts the next one at offset 32.
        uint64_t size = static_cast<uint64_t>(file[at]) << 24 | file[at + 1] << 16 |
                        file[at + 2] << 8 | file[at + 3];
        if (memcmp(&file[at + 4], "mdat", 4) == 0) return size - 8;
        // A size below the header's own 8 bytes cannot lead to the next box, and 0 would loop here
        // forever.
        if (size < 8) break;
        at += static_cast<size_t>(size);
    }
    ADD_FAILURE() << m4aPath << " has no top-level mdat box";
    return 0;
}
