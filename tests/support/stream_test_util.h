// Helpers of the stream tests: opening streams the ways an application does,
// reading them to the end, looking into an MP4 file's ALAC track, and
// building small ALAC files in memory.
#pragma once

#include "zelk.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace streamtest {

// ---- opening and reading streams ----

enum class Route {
    Path,       // ZELK_ALAC_StreamCreateFile with a path
    Memory,     // ZELK_ALAC_StreamCreateFile with a memory block
    Procs,      // ZELK_ALAC_StreamCreateFileUser with the application's procedures
    HostPlugin, // the host's ZELK_StreamCreateFile after ZELK_PluginLoad
};
const char *RouteName(Route route);
extern const Route kAllRoutes[4];

// Opens path (or bytes, which must outlive the stream, for the memory route).
uint32_t OpenStream(Route route, const std::string &path, const std::vector<uint8_t> &bytes,
                    uint32_t flags);
// File procedures over a private copy of bytes; the copy goes when the host
// closes the file. While *failSeeks (if given) is true, every seek fails.
uint32_t OpenWithProcs(const std::vector<uint8_t> &bytes, uint32_t flags,
                       const bool *failSeeks = nullptr);

// Reads the stream until the host says it has ended, in requests of
// requestSize bytes into a buffer that starts misalign bytes past an aligned
// address. A request that brings nothing without the end is a failure (the
// files here are complete).
std::vector<uint8_t> ReadToEnd(uint32_t handle, uint32_t requestSize, uint32_t misalign = 0);

// The output bytes that source samples must become.
std::vector<uint8_t> ExpectedBytes(const std::vector<int32_t> &source, int bits, bool floatOutput);

// Interleaved source samples in ffmpeg's order of the layout (L R C LFE and
// the surrounds) put into the order the stream delivers: the same for 1, 2, 6
// and 8 channels, the ALAC packets' order (centre first) for 3, 4, 5 and 7.
std::vector<int32_t> InDeliveredOrder(const std::vector<int32_t> &source, int channels);

// Equal byte strings, or where they first differ (in samples of bytesPerSample).
::testing::AssertionResult SameBytes(const std::vector<uint8_t> &expected,
                                     const std::vector<uint8_t> &actual, int bytesPerSample = 1);

// ---- the ALAC track of an MP4 file ----

struct TrackLayout {
    bool found = false;
    std::vector<uint32_t> sizes;     // bytes per packet
    std::vector<uint32_t> durations; // frames per packet
    std::vector<uint64_t> offsets;   // file offset of each packet
};
TrackLayout ParseAlacTrack(const std::vector<uint8_t> &file);

// ---- ALAC files built in memory ----

// One verbatim ALAC packet: frames x channels interleaved samples of bits bits,
// as pair elements (and a last single element for an odd count), then an end
// element. frames below framesPerPacket gives a partial packet.
std::vector<uint8_t> VerbatimPacket(int channels, int bits, uint32_t framesPerPacket,
                                    const std::vector<int32_t> &samples);

struct SynthFile {
    int channels = 2;
    int bits = 16;
    uint32_t rate = 44100;
    uint32_t framesPerPacket = 4096;
    std::vector<std::vector<uint8_t>> packets; // laid out back to back in "mdat"
    std::vector<uint32_t> sizes;               // "stsz" entries; empty: the packets' sizes
    std::vector<std::pair<uint32_t, uint32_t>> timeToSample; // (run, duration); required
    bool chunkOffsets = true;     // "stco" and "stsc"; else packets follow "mdat"'s header
    uint32_t packetsPerChunk = 0; // 0: one chunk holds every packet
    uint32_t chunkGap = 0;        // filler bytes after every chunk but the last
    bool moovFirst = true;        // else "mdat" comes before "moov"
};
std::vector<uint8_t> BuildM4a(const SynthFile &synth);

// frames x channels random full-range samples of bits bits, from a fixed seed.
std::vector<int32_t> RandomSamples(uint32_t frames, int channels, int bits, int seed);

// Frees its stream when the test leaves the scope, also on a failed assertion.
class ScopedStream {
  public:
    explicit ScopedStream(uint32_t handle) : handle_(handle) {}
    ScopedStream(const ScopedStream &) = delete;
    ScopedStream &operator=(const ScopedStream &) = delete;
    ~ScopedStream() { Free(); }
    operator uint32_t() const { return handle_; }
    // ZELK_StreamFree's result; 1 when there is nothing to free.
    int Free() {
        const int result = handle_ != 0 ? ZELK_StreamFree(handle_) : 1;
        handle_ = 0;
        return result;
    }

  private:
    uint32_t handle_;
};

// ---- leak checks ----

// Every test ends with no host file open and no stream alive.
class StreamTest : public ::testing::Test {
  protected:
    void TearDown() override;
};

} // namespace streamtest
