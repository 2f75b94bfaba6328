// The wait of a thread that draws progress while others work: it wakes when
// told of a change, or every 100 ms to redraw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits on changed, with guard held on lock, until done() holds; every 100 ms
// (or on a change) calls tick() with the lock released.
template <class Done, class Tick>
void WaitTicking(std::unique_lock<std::mutex> &guard, std::condition_variable &changed, Done done,
                 Tick tick) {
    while (!done()) {
        changed.wait_for(guard, std::chrono::milliseconds(100));
        guard.unlock();
        tick();
        guard.lock();
    }
}
