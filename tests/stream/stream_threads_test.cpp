// Streams decoded at once on many threads through the host: the plug-in's
// streams share nothing, so each gives the bytes it gives on its own, also
// when some start with a seek. Built and run under ThreadSanitizer in CI.
#include "support/stream_test_util.h"

#include "support/fixtures.h"

#include "plugin/zelkalac.h"
#include "zelk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace streamtest {
namespace {

class StreamThreads : public StreamTest {};

TEST_F(StreamThreads, ManyStreamsAtOnceGiveTheOneThreadBytes) {
    const std::vector<FixtureEntry> entries = LoadManifest();
    ASSERT_FALSE(entries.empty());
    const size_t count = entries.size();
    std::vector<std::vector<uint8_t>> files(count), reference(count);
    for (size_t i = 0; i < count; ++i) {
        files[i] = ReadFileBytes(entries[i].m4aPath);
        const uint32_t flags = i % 2 ? ZELK_SAMPLE_FLOAT : 0;
        ScopedStream stream(OpenStream(Route::Path, entries[i].m4aPath, files[i], flags));
        ASSERT_NE(stream, 0u) << entries[i].name;
        reference[i] = ReadToEnd(stream, 65536);
    }
    // The host's own path loads the plug-in once, here, before the threads.
    {
        ScopedStream warm(OpenStream(Route::HostPlugin, entries[0].m4aPath, files[0], 0));
        ASSERT_NE(warm, 0u);
    }

    // Every file twice, by every route in turn, half of the reads starting
    // with a seek to the middle; twelve threads take the reads in turn.
    const unsigned kThreads = 12;
    const size_t reads = 2 * count;
    std::vector<std::string> problems(reads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = t; k < reads; k += kThreads) {
                const size_t i = k % count;
                const FixtureEntry &entry = entries[i];
                const uint32_t flags = i % 2 ? ZELK_SAMPLE_FLOAT : 0;
                const Route route = kAllRoutes[k % 4];
                ScopedStream stream(OpenStream(route, entry.m4aPath, files[i], flags));
                if (stream == 0) {
                    problems[k] = "cannot open by " + std::string(RouteName(route));
                    continue;
                }
                uint64_t from = 0;
                if (k / count == 1) {
                    const uint32_t frameBytes = entry.channels * (flags ? 4 : 2);
                    const uint64_t middle = reference[i].size() / 2 / frameBytes * frameBytes;
                    from = ZELK_StreamSetPosition(stream, middle, 0);
                    if (from > middle) {
                        problems[k] = "the seek to " + std::to_string(middle) + " failed";
                        continue;
                    }
                }
                const std::vector<uint8_t> got = ReadToEnd(stream, 4096 + 1000 * (k % 5), k % 3);
                const std::vector<uint8_t> want(reference[i].begin() + static_cast<long>(from),
                                                reference[i].end());
                if (got != want)
                    problems[k] = "differs from the one-thread read by " +
                                  std::string(RouteName(route)) + " from byte " +
                                  std::to_string(from);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (size_t k = 0; k < reads; ++k)
        EXPECT_EQ(problems[k], "") << entries[k % count].name;
}

} // namespace
} // namespace streamtest
