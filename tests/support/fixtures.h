// The ffmpeg-made test files: the manifest written by tests/fixtures/make_fixtures.py,
// the files themselves, their source samples and the outputs they must decode to.
//
// Nothing here skips: a missing or malformed manifest, file or sample file is a
// test failure (recorded with ADD_FAILURE in the calling test) and gives an
// empty result. Call these from inside a test body, never while tests are being
// registered: the generated set is made by a CTest fixture that runs after the
// test lists have been read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct FixtureEntry {
    std::string name;
    int channels = 0;    // 1..8, in ffmpeg's order of the source layout
    int bits = 0;        // source bit depth: 16 or 24
    uint32_t rate = 0;   // frames per second
    uint32_t frames = 0; // frames of the source, every packet together
    std::string layout;  // "moov_first" or "mdat_first": top-level box order
    std::string kind;    // "music", "noise", "silence", "silent_start", "periodic", "short",
                         // "video", "tagged", "wav" (a source file of tests/fixtures/sources),
                         // "fragmented" (the set's folder "fragmented": movie fragments)
    std::string m4aPath; // the encoded file
    std::string s32Path; // source samples; empty when the set has none (the small set)
};

// The generated set (FixtureDir()) and the small committed one.
std::string GeneratedFixtureDir();
std::string SmallFixtureDir();

// Every entry of DIR/manifest.tsv, in file order.
std::vector<FixtureEntry> LoadManifest(const std::string &dir = GeneratedFixtureDir());
// The entry called name, from the manifest of dir; fails the test if absent.
FixtureEntry FindFixture(const std::string &name, const std::string &dir = GeneratedFixtureDir());

// The whole file.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
// The source samples of an entry: frames × channels values, interleaved.
std::vector<int32_t> ReadSourceSamples(const FixtureEntry &entry);

// What a decoder must output for source samples of the given bit depth:
// 16-bit output = value >> (bits - 16); float output = value × 2^-(bits - 1).
std::vector<int16_t> ExpectedInt16(const std::vector<int32_t> &source, int bits);
std::vector<float> ExpectedFloat(const std::vector<int32_t> &source, int bits);
