// The threads of a run of several inputs: each takes the next input not yet
// taken, in command-line order, until none is left or an interrupt is asked for.
#pragma once

#include "tools/console/interrupts.h"

#include <stddef.h>

#include <atomic>
#include <thread>
#include <vector>

// Starts workers threads that run work(index) for the indices below count,
// each index once; next (0 at the start) is the first index not taken and
// must outlive the threads, which the caller joins.
template <typename Work>
std::vector<std::thread> StartInputWorkers(std::atomic<size_t> &next, size_t count,
                                           unsigned workers, Work work) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back([&next, count, work] {
            for (;;) {
                const size_t index = next.fetch_add(1);
                if (index >= count || InterruptRequested()) break;
                work(index);
            }
        });
    return threads;
}
