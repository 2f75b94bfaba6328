/*
 * Reads the fixture manifest, the encoded files and their source samples, and computes from the
 * samples what a decoder must output. LoadManifest checks each line and makes a FixtureEntry of
 * it, FindFixture picks one by name, and ReadSourceSamples uses the entry's path and counts to
 * load samples for ExpectedInt16 or ExpectedFloat. Failures are recorded in the running test
 * without stopping it, so callers go on with an empty result.
 */
#include "support/fixtures.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Compared with the first line as a whole; LoadManifest's field indexes 0 to 6 follow this order.
const char *const kColumns = "name\tchannels\tbits\trate\tframes\tlayout\tkind";

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // An empty field after a trailing tab is not returned, so a line with an empty last column
    // yields six fields and is rejected as malformed.
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
    // Digits only, because strtoull itself would accept leading spaces and signs, and would wrap
    // "-1" to a huge value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    unsigned long long parsed = strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > max) return false;
    *value = parsed;
    return true;
}

bool FileExists(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bool(in);
}

} // namespace

std::string GeneratedFixtureDir() {
    return FixtureDir();
}
std::string SmallFixtureDir() {
    return std::string(SourceDir()) + "/tests/fixtures/files";
}

std::vector<FixtureEntry> LoadManifest(const std::string &dir) {
    const std::string path = dir + "/manifest.tsv";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "no fixture manifest at " << path
                      << " (made by tests/fixtures/make_fixtures.py)";
        return {};
    }
    std::string line;
    if (!std::getline(in, line) || line != kColumns) {
        ADD_FAILURE() << path << ": header is not \"" << kColumns << "\"";
        return {};
    }
    std::vector<FixtureEntry> entries;
    for (int lineNumber = 2; std::getline(in, line); ++lineNumber) {
        if (line.empty()) continue;
        std::vector<std::string> f = SplitTabs(line);
        uint64_t channels = 0, bits = 0, rate = 0, frames = 0;
        // The field count comes first, so that the indexes after it are valid. Zero channels need
        // their own test, as ParseNumber checks only an upper limit.
        if (f.size() != 7 || !ParseNumber(f[1], 8, &channels) || channels == 0 ||
            !ParseNumber(f[2], 32, &bits) || (bits != 16 && bits != 24) ||
            !ParseNumber(f[3], 0xffffffffu, &rate) || !ParseNumber(f[4], 0xffffffffu, &frames) ||
            (f[5] != "moov_first" && f[5] != "mdat_first")) {
            ADD_FAILURE() << path << ":" << lineNumber << ": malformed line \"" << line << "\"";
            return {};
        }
        FixtureEntry e;
        e.name = f[0];
        e.channels = int(channels);
        e.bits = int(bits);
        e.rate = uint32_t(rate);
        e.frames = uint32_t(frames);
        e.layout = f[5];
        e.kind = f[6];
        e.m4aPath = dir + "/" + e.name + ".m4a";
        if (!FileExists(e.m4aPath)) {
            ADD_FAILURE() << path << ": " << e.m4aPath << " is missing";
            return {};
        }
        // Source samples are optional: without the file the path stays empty, and only
        // ReadSourceSamples treats that as a failure.
        if (FileExists(dir + "/" + e.name + ".s32")) e.s32Path = dir + "/" + e.name + ".s32";
        entries.push_back(e);
    }
    if (entries.empty()) ADD_FAILURE() << path << " lists no files";
    return entries;
}

FixtureEntry FindFixture(const std::string &name, const std::string &dir) {
    // The manifest is read and checked anew on each call, so a fault in another entry makes this
    // lookup fail too.
    for (const FixtureEntry &e : LoadManifest(dir))
        if (e.name == name) return e;
    ADD_FAILURE() << "no fixture called " << name << " in " << dir;
    return FixtureEntry();
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::vector<int32_t> ReadSourceSamples(const FixtureEntry &entry) {
    if (entry.s32Path.empty()) {
        ADD_FAILURE() << entry.name << " has no source samples";
        return {};
    }
    std::vector<uint8_t> bytes = ReadFileBytes(entry.s32Path);
    // Four bytes per sample, multiplied in 64 bits: 4096 stereo frames need 32768 bytes.
    const uint64_t expected = uint64_t(entry.frames) * uint64_t(entry.channels) * 4;
    if (bytes.size() != expected) {
        ADD_FAILURE() << entry.s32Path << ": " << bytes.size() << " bytes, expected " << expected;
        return {};
    }
    std::vector<int32_t> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t *b = &bytes[i * 4];
        // Little-endian, put together unsigned so that the top byte can reach the sign bit without
        // a signed shift.
        samples[i] = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                             uint32_t(b[3]) << 24);
    }
    return samples;
}

std::vector<int16_t> ExpectedInt16(const std::vector<int32_t> &source, int bits) {
    std::vector<int16_t> out(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        out[i] = int16_t(source[i] >> (bits - 16));
    return out;
}

std::vector<float> ExpectedFloat(const std::vector<int32_t> &source, int bits) {
    std::vector<float> out(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        out[i] = std::ldexp(float(source[i]), -(bits - 1));
    return out;
}
