#include "tools/read_in_order.h"

#include "tools/frame_sink.h"
#include "tools/host_errors.h"
#include "tools/interrupts.h"

#include "zelk.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

namespace {

// How long a download may bring nothing before decode gives up; a download
// that brings bytes, however slowly, is waited for.
const double kStallSeconds = 60;

std::string Seconds(double seconds) {
    char text[64];
    snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

void SleepBriefly() {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

void ReadRest(DecodeJob &job, uint32_t handle, uint64_t &delivered) {
    const uint64_t headerBytes = job.header.size();
    OutputFile &out = job.out;
    FrameSink sink(job);
    double stallStart = -1;    // when the download last grew while the stream brought nothing
    uint64_t lastReceived = 0; // the download's bytes then
    for (;;) {
        if (InterruptRequested()) {
            job.failure.Set(job.options.input, "");
            break;
        }
        size_t room = sink.Room();
        if (job.limited)
            room = static_cast<size_t>(
                std::min<uint64_t>(room, job.expected > delivered ? job.expected - delivered : 0));
        uint32_t got =
            room == 0 ? 0 : ZELK_StreamGetData(handle, sink.Free(), static_cast<uint32_t>(room));
        if (got == UINT32_MAX) {
            job.failure.Set(job.options.input, "cannot read the stream", ZELK_ErrorGetCode());
            break;
        }
        // --end reached counts as the end of the stream.
        bool ended = room == 0 || ZELK_StreamHasEnded(handle) != 0;
        if (got == 0 && !ended) {
            // A download that has not brought the next packet yet: waited for
            // as long as it brings bytes (the host ends one that stalls).
            const uint64_t received = DownloadReceived(handle);
            if (stallStart < 0 || received != lastReceived) stallStart = Now();
            lastReceived = received;
            if (Now() - stallStart > kStallSeconds) {
                job.failure.Set(job.options.input,
                                "the download brought nothing for " + Seconds(kStallSeconds));
                break;
            }
            SleepBriefly();
            continue;
        }
        stallStart = -1;
        delivered += got;
        size_t from = 0, writeBytes = 0;
        std::string error;
        if (!SinkTake(sink, got, job.start + delivered, ended, from, writeBytes, error)) {
            job.failure.Set(job.options.input, error);
            break;
        }
        const uint64_t written = out.written - headerBytes;
        if (job.capped && written + writeBytes > job.expectedOut)
            writeBytes = static_cast<size_t>(job.expectedOut - written);
        if (job.digest) AudioDigestAdd(*job.digest, sink.buffer.data() + from, writeBytes);
        if (writeBytes && !OutputWrite(out, sink.buffer.data() + from, writeBytes)) {
            job.failure.Set(OutputName(out), out.error);
            break;
        }
        SinkKeep(sink, ended);
        Tick(job, delivered);
        if (ended) break;
    }
}
