// Whether a download's bytes have arrived, and the wait for them.
#include "container/arrival.h"

#include <time.h>

namespace {

uint64_t MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Each term is cut to whole milliseconds, so 3 s and 1,999,999 ns give 3001.
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

} // namespace

Arrival ArrivalOf(HostFile file, uint64_t end, uint64_t *available) {
    const bool receiving = FilePos(file, PosReceiving) != 0;
    *available = FilePos(file, PosAvailable);
    // Must come before the comparison with end: kNoPosition is all ones and would pass there as
    // having arrived.
    if (*available == kNoPosition) return ArrivalNotTracked;
    if (*available >= end) return ArrivalHere;
    return receiving ? ArrivalComing : ArrivalOver;
}

bool WaitForArrival(HostFile file, uint64_t end) {
    uint64_t seen = FilePos(file, PosAvailable);
    if (seen == kNoPosition) return false; // not a download: nothing to wait for
    if (seen >= end) return true;
    const uint64_t fileEnd = FilePos(file, PosEnd);
    if (fileEnd != kNoPosition && end > fileEnd) return false; // will never arrive
    // The stall bound runs from the last growth, not from the call, so a slow but steady download
    // may be waited for much longer than kArrivalStallMs.
    uint64_t lastGrowth = MonotonicMs();
    for (;;) {
        uint64_t available;
        const Arrival arrival = ArrivalOf(file, end, &available);
        if (arrival == ArrivalHere) return true;
        if (arrival != ArrivalComing) return false;
        const uint64_t now = MonotonicMs();
        if (available != seen) {
            seen = available;
            lastGrowth = now;
        } else if (now - lastGrowth > kArrivalStallMs) {
            return false;
        }
        // A signal may cut the sleep short; that only brings the next look forward, since the
        // stall is measured by the clock and not by counting pauses.
        const struct timespec pause = {0, kArrivalPollNs};
        nanosleep(&pause, nullptr);
    }
}
