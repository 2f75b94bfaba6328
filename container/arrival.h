// The plug-in's one policy for data still arriving (a download): whether a
// range has arrived, is on its way or never will, and the wait for it. The
// box walk waits (through file_io.h's arriving reads and moves); delivery and
// the fragments read on a download only ask, and give the host back what they
// have until the bytes are there.
#pragma once

#include "hostapi/host_api.h"

#include <stdint.h>

// Longest time a download may bring nothing while a walk waits for it.
constexpr uint32_t kArrivalStallMs = 10000;
// Between two looks at a download's available position while waiting.
constexpr long kArrivalPollNs = 2 * 1000 * 1000;

enum Arrival {
    ArrivalHere,       // the bytes up to the end asked for have arrived
    ArrivalComing,     // not yet, and the download still runs
    ArrivalOver,       // not, and the download is over: they never will
    ArrivalNotTracked, // the file gives no available position (not a download)
};

// Where the bytes up to position end stand, asked once without waiting;
// *available receives the available position the answer rests on (all ones
// when the file gives none). The host is asked whether it is still receiving
// before it is asked the position, so that bytes that came with the end of a
// download still count.
Arrival ArrivalOf(HostFile file, uint64_t end, uint64_t *available);

// True when the file arrives progressively and its bytes up to position `end`
// have arrived, after waiting for them while the download runs and brings
// something at least every kArrivalStallMs; false when the file does not arrive
// progressively, end lies beyond the file's known end, or the download ended
// or stalled first.
bool WaitForArrival(HostFile file, uint64_t end);
