// The decoding path's time per output sample, in process: the packets of an
// ALAC file are read into memory once (with their spare bytes, as the stream
// gives them), then decoded into 16-bit output pass after pass; the fastest
// pass gives the nanoseconds per sample. The processor's clock is measured
// beside it, on a chain of dependent adds (one a cycle on any x86-64 core
// this runs on), so that the time can be given in cycles of the clock the
// core actually ran at (turbo included, which the time stamp counter does not
// follow).
//
//   decode_timing FILE.m4a [PASSES]
//
// Prints one line: ns_per_sample=... ghz=... cycles_per_sample=... samples=...
// bench/compare.py builds it against each build it measures (it needs only the
// decoder's and the container's interfaces) and runs it.
#include "container/box_walker.h"
#include "container/track_tables.h"
#include "decoder/alac_decoder.h"
#include "decoder/packet_decoder.h"
#include "hostapi/host_api.h"
#include "support/track_lookups.h"
#include "whole_file.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

namespace {

double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Cycles per second of this core: 4 dependent adds a pass for about 50 ms.
double ClockHz() {
#if defined(__x86_64__)
    const uint64_t passes = 40000000;
    uint64_t x = 0;
    const double start = Seconds();
    for (uint64_t i = 0; i < passes; i++)
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    const double elapsed = Seconds() - start;
    return elapsed > 0 && x == 4 * passes ? 4.0 * (double)passes / elapsed : 0;
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: decode_timing FILE.m4a [PASSES]\n");
        return 2;
    }
    const int passes = argc > 2 ? atoi(argv[2]) : 3;
    std::vector<uint8_t> file = ReadWholeFile(argv[1]);
    if (file.empty() || gHost == nullptr || gHostUnusable) {
        fprintf(stderr, "decode_timing: cannot read %s or no usable host\n", argv[1]);
        return 1;
    }
    HostFile handle = FileOpen(1, file.data(), 0, file.size(), 0);
    TrackTables tables;
    memset(&tables, 0, sizeof tables);
    AlacDecoder decoder;
    AlacDecoderReset(&decoder);
    if (handle == nullptr || WalkMp4Boxes(handle, &tables, false) != WalkTrackFound ||
        AlacDecoderConfigure(&decoder, tables.cookie, tables.cookieLength) != 0) {
        fprintf(stderr, "decode_timing: %s is not an ALAC file\n", argv[1]);
        return 1;
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < tables.packetCount; i++) {
        uint32_t duration = 0, size = 0;
        const uint64_t offset = GetPacketOffset(&tables, i);
        if (!GetPacketInfo(&tables, i, &duration, &size) || offset + size > file.size()) return 1;
        std::vector<uint8_t> packet(file.begin() + (ptrdiff_t)offset,
                                    file.begin() + (ptrdiff_t)(offset + size));
        packet.resize((size_t)size + kPacketSpareBytes, 0);
        packets.push_back(std::move(packet));
        sizes.push_back(size);
    }
    const uint32_t channels = decoder.config.channelCount;
    const uint32_t frames = decoder.config.framesPerPacket;
    std::vector<int16_t> output((size_t)frames * channels);

    double clock = ClockHz();
    double best = 0;
    uint64_t samples = 0, check = 0;
    for (int pass = 0; pass < passes; pass++) {
        samples = 0;
        const double start = Seconds();
        for (size_t p = 0; p < packets.size(); p++) {
            BitReader reader;
            BitReaderInit(&reader, packets[p].data(), sizes[p]);
            uint32_t decoded = 0;
            if (DecodeAlacPacket(&decoder, packets[p].data(), sizes[p], output.data(), frames,
                                 channels, &decoded, false) != 0) {
                fprintf(stderr, "decode_timing: packet %zu does not decode\n", p);
                return 1;
            }
            samples += (uint64_t)decoded * channels;
            check += (uint16_t)output[(size_t)p % output.size()];
        }
        const double ns = (Seconds() - start) * 1e9 / (double)samples;
        if (pass == 0 || ns < best) best = ns;
    }
    clock = (clock + ClockHz()) / 2;
    printf("ns_per_sample=%.4f ghz=%.4f cycles_per_sample=%.3f samples=%llu check=%llu\n", best,
           clock / 1e9, best * clock / 1e9, (unsigned long long)samples, (unsigned long long)check);
    ReleaseTrackTables(&tables);
    FileClose(handle);
    AlacDecoderRelease(&decoder);
    return 0;
}
