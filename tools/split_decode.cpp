// One long input read by several threads at once.
//
// The output is cut into segments that begin where a seek of the stream
// lands (the start of a packet, as the stream reports it), each read by a
// stream of its own on one of the worker threads; ALAC packets decode on
// their own, so a segment's bytes are those a single stream gives at that
// place. Into a regular file each worker writes its segments at their offsets;
// to a pipe or a device the calling thread writes them in order, and workers
// read at most a window of segments ahead of it, so that memory stays bounded.
//
// A segment only joins the next one cleanly when its stream ends exactly
// where the next begins. A packet that does not decode (the stream drops it),
// a stream that ends early or a seek that fails break that, and then the
// output from that segment on must be what one stream reading on would give.
// So every worker reads a few bytes past the end of its segment and compares
// them with the first bytes of the next; from the first segment that does not
// join cleanly, one stream reads the rest in order, as the one-thread decode
// does, with the same checks and messages. Digital silence shifted by a packet
// is still silence, so the compared bytes begin with whatever zeros there are
// and go on to kJoinCheckBytes past the first non-zero byte, through further
// segments if they are silent; where there is no non-zero byte within
// kJoinSilenceBytes (or before the stream's end), the join is not proven and
// one stream reads on from there.
#include "tools/decode_job.h"

#include "tools/channel_map.h"
#include "tools/host_errors.h"
#include "tools/interrupts.h"

#include "zelk.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Inputs with fewer bytes of output than this are read on one thread. Timed
// on a 15-processor machine with -j 8 against -j 1 (stereo 16-bit): 0.2 to
// 0.7 MB of output (1 to 4 s) gain nothing, 1.4 MB (8 s) gains 1.3 to 1.5x,
// 2.8 MB 1.8 to 1.9x; below this the other streams and threads cost about what
// they save.
const uint64_t kSplitMinBytes = 1u << 20;
// Segment sizes: about eight segments per thread, for an even share of the
// work, but not so small that the seeks (each walks the packets from the
// first) and stream changes count, nor so large that the queue to a pipe
// holds much.
const uint64_t kMinSegmentBytes = 256u << 10;
const uint64_t kMaxSegmentBytes = 4u << 20;
const uint64_t kMaxSegments = 4096;
// The most output held in memory for a pipe or a device.
const uint64_t kQueueBytes = 64u << 20;
// Bytes compared where one segment meets the next, from the first non-zero one.
const uint64_t kJoinCheckBytes = 16384;
// The most bytes read on past a segment's end in search of a non-zero one
// (24 s of 44.1 kHz stereo 16-bit silence), unless the next segment is longer.
const uint64_t kJoinSilenceBytes = 4u << 20;

// The bytes where one segment meets the next: the zeros they begin with and
// kJoinCheckBytes from the first non-zero byte on, at most limit bytes in all.
// Where the bytes are the same the window ends at the same place, so two
// windows match only if they hold the same bytes.
struct Fingerprint {
    uint64_t bytes = 0;                    // bytes added
    uint64_t zeros = 0;                    // of them, the zero bytes before the first non-zero one
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a of the bytes from the first non-zero one on

    // Bytes still to come for the window; no more than limit in all.
    uint64_t Wanted(uint64_t limit) const {
        const uint64_t room = limit > bytes ? limit - bytes : 0;
        return bytes == zeros ? room : std::min(room, kJoinCheckBytes - (bytes - zeros));
    }
    // Adds as much of data as the window still takes.
    void Add(const uint8_t *data, size_t length, uint64_t limit) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(length, Wanted(limit)));
        size_t from = 0; // the first byte hashed: leading zeros are only counted
        if (bytes == zeros) {
            while (from < take && data[from] == 0)
                ++from;
            zeros += from;
            if (from < take)
                take = static_cast<size_t>(std::min<uint64_t>(take, from + kJoinCheckBytes));
        }
        uint64_t h = hash;
        for (size_t i = from; i < take; ++i)
            h = (h ^ data[i]) * 0x100000001b3ull;
        hash = h;
        bytes += take;
    }
    // Holds a non-zero byte: zeros alone do not show a shift within silence.
    bool Telling() const { return bytes > zeros; }
    // These zeros followed by the window after them.
    Fingerprint Then(const Fingerprint &after) const {
        Fingerprint joined = after;
        joined.bytes += bytes;
        joined.zeros += zeros;
        return joined;
    }
    bool operator==(const Fingerprint &other) const {
        return bytes == other.bytes && zeros == other.zeros && hash == other.hash;
    }
};

struct Segment {
    uint64_t begin = 0; // byte position of the stream where it starts: where a seek landed
    uint64_t end = 0;   // where the next one starts; for the last, the stream's length
    // Written by the worker that reads the segment; read by others once done is set.
    bool complete = false;      // read in full (the last: up to the stream's end)
    uint64_t delivered = 0;     // bytes the stream gave for it
    uint64_t written = 0;       // bytes of it in the output
    Fingerprint head;           // of its first bytes, at most its length
    Fingerprint next;           // of the bytes its stream gave on past end
    std::vector<uint8_t> bytes; // output to a pipe: what is to be written, in order
    std::atomic<bool> done{false};
};

struct Split {
    DecodeJob &job;
    std::vector<Segment> segments;
    bool ordered = false; // a pipe or device: the calling thread writes the segments in order
    size_t window = 0;    // ordered: segments read ahead of the writer, at most
    std::atomic<size_t> nextSegment{0}; // the next segment a worker takes
    std::atomic<bool> stop{false};      // workers end: a failure, an interruption, or done
    std::atomic<uint64_t> delivered{0}; // bytes decoded by all workers, for the progress bar

    std::mutex lock; // guards what follows, and the waits on changed
    std::condition_variable changed;
    size_t writtenSegments = 0; // ordered: segments written to the output
    unsigned running = 0;       // workers not yet ended
    Failure failure;            // a write failure of a worker
    // Ordered: buffers of written segments, kept for the next ones (fresh
    // memory for every segment costs a page fault per 4 KiB).
    std::vector<std::vector<uint8_t>> spare;

    Split(DecodeJob &j, size_t count) : job(j), segments(count) {}

    bool Last(size_t index) const { return index + 1 == segments.size(); }
    uint64_t Length(size_t index) const { return segments[index].end - segments[index].begin; }
    // The window at the start of a segment read in full: its head, and where
    // that is all zeros, the bytes its stream read on past its end.
    Fingerprint Head(size_t index) const {
        const Segment &s = segments[index];
        if (s.head.Telling() || Last(index)) return s.head;
        return s.head.Then(s.next);
    }
    // The segment was read in full and ends exactly where the next one begins:
    // the bytes read on past its end are those at the next one's start, and
    // they are not all zeros (silence shifted by a dropped packet looks the same).
    bool JoinsCleanly(size_t index) const {
        const Segment &s = segments[index];
        if (!s.complete) return false;
        if (Last(index)) return true;
        return segments[index + 1].complete && s.next.Telling() && s.next == Head(index + 1);
    }
    void Notify() {
        { std::lock_guard<std::mutex> guard(lock); }
        changed.notify_all();
    }
    void Fail(const std::string &subject, const std::string &message) {
        {
            std::lock_guard<std::mutex> guard(lock);
            failure.Set(subject, message);
        }
        stop.store(true);
        changed.notify_all();
    }
};

// Reads segment index with the stream handle, into the output (a file) or
// into the segment's bytes (a pipe). Leaves complete unset when it cannot
// read the segment in full, which sends the rest to the one-stream read.
void ReadSegment(Split &split, uint32_t handle, size_t index, std::vector<uint8_t> &buffer) {
    Segment &s = split.segments[index];
    const DecodeJob &job = split.job;
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    const bool last = split.Last(index);
    const uint64_t length = split.Length(index);
    if (ZELK_StreamSetPosition(handle, s.begin, 0) != s.begin) return;
    // Output to a pipe is held until written: at most a segment of the largest size.
    const uint64_t holdLimit = kMaxSegmentBytes + buffer.size();
    if (split.ordered) {
        {
            std::lock_guard<std::mutex> guard(split.lock);
            if (!split.spare.empty()) {
                s.bytes.swap(split.spare.back());
                split.spare.pop_back();
            }
        }
        s.bytes.reserve(static_cast<size_t>(std::min(length, holdLimit)));
    }

    size_t pending = 0; // bytes of an incomplete frame kept at the front of buffer
    for (;;) {
        if (split.stop.load(std::memory_order_relaxed) || InterruptRequested()) return;
        size_t room = buffer.size() - pending;
        // With --end the last segment stops at the end of the range as the others do.
        if (!last || job.limited)
            room = static_cast<size_t>(std::min<uint64_t>(room, length - s.delivered));
        uint32_t got =
            ZELK_StreamGetData(handle, buffer.data() + pending, static_cast<uint32_t>(room));
        if (got == UINT32_MAX) return;
        const bool ended = ZELK_StreamHasEnded(handle) != 0 ||
                           (last && job.limited && s.delivered + got == length);
        if ((got == 0 && !ended) || (ended && !last)) return;
        s.head.Add(buffer.data() + pending, got, length);
        s.delivered += got;
        split.delivered.fetch_add(got, std::memory_order_relaxed);
        // As in the one-thread read: whole frames into the mask's order (the
        // fingerprints above are of the stream's bytes as they came).
        const size_t have = pending + got;
        const size_t whole = have - have % frameBytes;
        MapToWavOrder(buffer.data(), whole / frameBytes, job.facts.channels,
                      frameBytes / job.facts.channels);
        size_t from = 0, writeBytes = 0;
        std::string error;
        if (!EmitBlock(job, buffer.data(), s.begin + s.delivered - have,
                       ended && job.options.raw ? have : whole, from, writeBytes, error)) {
            split.Fail(job.options.input, error);
            return;
        }
        if (split.ordered) {
            // More than a segment can be (a last segment whose announced length
            // runs far past the packets that could be reached): leave it to one stream.
            if (s.bytes.size() + writeBytes > holdLimit) return;
            s.bytes.insert(s.bytes.end(), buffer.data() + from, buffer.data() + from + writeBytes);
        } else if (writeBytes) {
            const uint64_t at = job.header.size() + OutputOffset(job, s.begin) + s.written;
            if (!OutputWriteAt(job.out, at, buffer.data() + from, writeBytes, error)) {
                split.Fail(job.out.path, error);
                return;
            }
        }
        s.written += writeBytes;
        pending = have - whole;
        if (pending && !ended) memmove(buffer.data(), buffer.data() + whole, pending);
        if (ended) {
            s.complete = true;
            return;
        }
        if (!last && s.delivered == length) break;
    }
    // Read on into the next segment, as far as its first bytes are fingerprinted
    // (through silence, into the segments after it).
    const uint64_t nextLength = std::max(split.Length(index + 1), kJoinSilenceBytes);
    while (s.next.Wanted(nextLength) > 0) {
        if (split.stop.load(std::memory_order_relaxed) || InterruptRequested()) return;
        const uint64_t want = std::min<uint64_t>(s.next.Wanted(nextLength), buffer.size());
        uint32_t got = ZELK_StreamGetData(handle, buffer.data(), static_cast<uint32_t>(want));
        if (got == UINT32_MAX) return;
        s.next.Add(buffer.data(), got, nextLength);
        if (got == 0 || ZELK_StreamHasEnded(handle)) break;
    }
    s.complete = true;
}

// A worker: reads segments with its stream (handle 0: none could be made)
// until there are none left, then frees the stream if it is its own.
void Work(Split &split, OpenedStream *own, uint32_t handle) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkFrames) * split.job.facts.bytesPerFrame);
    while (handle != 0) {
        const size_t index = split.nextSegment.fetch_add(1);
        if (index >= split.segments.size() || split.stop.load()) break;
        if (split.ordered) {
            std::unique_lock<std::mutex> guard(split.lock);
            split.changed.wait(guard, [&] {
                return index < split.writtenSegments + split.window || split.stop.load();
            });
            if (split.stop.load()) break;
        }
        ReadSegment(split, handle, index, buffer);
        split.segments[index].done.store(true, std::memory_order_release);
        split.Notify();
    }
    if (own) CloseStream(*own);
    {
        std::lock_guard<std::mutex> guard(split.lock);
        split.running--;
    }
    split.changed.notify_all();
}

// Cuts [job.start, the stream's length) where seeks land, about segmentBytes apart.
std::vector<uint64_t> PlanSegments(const DecodeJob &job, uint32_t handle, uint64_t segmentBytes) {
    std::vector<uint64_t> begins = {job.start};
    const uint64_t end = job.start + job.expected;
    for (uint64_t target = job.start + segmentBytes; target < end && target > job.start;
         target += segmentBytes) {
        const uint64_t reached = ZELK_StreamSetPosition(handle, target, 0);
        if (reached == UINT64_MAX) break;
        if (reached > begins.back() && reached < end) begins.push_back(reached);
    }
    return begins;
}

// Writes the segments in order as they are done (to a pipe or device).
// Returns the first segment that does not join cleanly, or the count.
size_t WriteInOrder(Split &split) {
    DecodeJob &job = split.job;
    OutputFile &out = job.out;
    const size_t count = split.segments.size();
    for (size_t index = 0; index < count; ++index) {
        const bool last = split.Last(index);
        auto ready = [&] {
            return split.segments[index].done.load(std::memory_order_acquire) &&
                   (last || split.segments[index + 1].done.load(std::memory_order_acquire));
        };
        {
            std::unique_lock<std::mutex> guard(split.lock);
            while (!ready() && !split.stop.load() && !InterruptRequested()) {
                split.changed.wait_for(guard, std::chrono::milliseconds(100));
                guard.unlock();
                Tick(job, split.delivered.load(std::memory_order_relaxed));
                guard.lock();
            }
        }
        if (split.stop.load() || InterruptRequested()) return count;
        if (!split.JoinsCleanly(index)) return index;
        Segment &s = split.segments[index];
        size_t writeBytes = s.bytes.size();
        const uint64_t written = out.written - job.header.size();
        if (job.capped && written + writeBytes > job.expectedOut)
            writeBytes = static_cast<size_t>(job.expectedOut - written);
        if (writeBytes && !OutputWrite(out, s.bytes.data(), writeBytes)) {
            split.Fail(out.path == "-" ? "standard output" : out.path, out.error);
            return count;
        }
        s.bytes.clear();
        {
            std::lock_guard<std::mutex> guard(split.lock);
            split.spare.emplace_back();
            split.spare.back().swap(s.bytes);
            split.writtenSegments = index + 1;
        }
        split.changed.notify_all();
        Tick(job, split.delivered.load(std::memory_order_relaxed));
    }
    return count;
}

// Waits for the workers to end (into a file). Returns the first segment that
// does not join cleanly, or the count.
size_t WaitForWorkers(Split &split) {
    std::unique_lock<std::mutex> guard(split.lock);
    while (split.running > 0) {
        split.changed.wait_for(guard, std::chrono::milliseconds(100));
        guard.unlock();
        Tick(split.job, split.delivered.load(std::memory_order_relaxed));
        guard.lock();
    }
    guard.unlock();
    const size_t count = split.segments.size();
    if (split.stop.load() || InterruptRequested()) return count;
    for (size_t index = 0; index < count; ++index)
        if (!split.JoinsCleanly(index)) return index;
    return count;
}

// One stream reads on from segment index to the end, in order, as the
// one-thread decode would from there.
void ReadTail(Split &split, OpenedStream &first, size_t index, uint64_t &delivered) {
    DecodeJob &job = split.job;
    const Segment &s = split.segments[index];
    delivered = s.begin - job.start;
    if (!split.ordered && !OutputRewind(job.out, job.header.size() + OutputOffset(job, s.begin))) {
        job.failure.Set(job.out.path, job.out.error);
        return;
    }
    if (index == 0 && job.start == 0) {
        // From the very start, with a stream as fresh as the one-thread decode's.
        OpenedStream fresh;
        if (OpenStreamCopy(job.options, job.streamFlags, first, fresh)) {
            ReadRest(job, fresh.handle, delivered);
            CloseStream(fresh);
            return;
        }
    }
    if (ZELK_StreamSetPosition(first.handle, s.begin, 0) != s.begin) {
        job.failure.Set(job.options.input,
                        "cannot read the stream from byte " + std::to_string(s.begin),
                        ZELK_ErrorGetCode());
        return;
    }
    ReadRest(job, first.handle, delivered);
}

} // namespace

bool WorthSplitting(const DecodeJob &job, unsigned jobs) {
    if (jobs < 2 || job.expected < kSplitMinBytes) return false;
    switch (ResolveSource(job.options)) {
    case Source::Default:
    case Source::Path:
    case Source::Procs:
        return true;
    case Source::Memory:
        return job.options.input != "-";
    case Source::Url:
    case Source::Host:
        break;
    }
    return false;
}

void SplitDecode(DecodeJob &job, OpenedStream &first, unsigned jobs, uint64_t &delivered,
                 uint64_t &dataBytes) {
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    uint64_t segmentBytes = job.expected / (8 * static_cast<uint64_t>(jobs));
    segmentBytes = std::min(std::max(segmentBytes, kMinSegmentBytes), kMaxSegmentBytes);
    // However long the stream says it is, no more than kMaxSegments seeks.
    segmentBytes = std::max(segmentBytes, job.expected / kMaxSegments);
    segmentBytes = std::max<uint64_t>(segmentBytes - segmentBytes % frameBytes, frameBytes);
    if (!OutputSeekable(job.out) && segmentBytes > kMaxSegmentBytes) {
        // Longer than any real track (16 GiB of output): not worth a queue of such segments.
        ReadRest(job, first.handle, delivered);
        dataBytes = job.out.written - job.header.size();
        return;
    }
    const std::vector<uint64_t> begins = PlanSegments(job, first.handle, segmentBytes);

    Split split(job, begins.size());
    for (size_t i = 0; i < begins.size(); ++i) {
        split.segments[i].begin = begins[i];
        split.segments[i].end = i + 1 < begins.size() ? begins[i + 1] : job.start + job.expected;
    }
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(jobs, split.segments.size()));
    split.ordered = !OutputSeekable(job.out);
    split.window = static_cast<size_t>(
        std::max<uint64_t>(2, std::min<uint64_t>(2 * threads, kQueueBytes / segmentBytes)));

    // The first stream is one of the workers'; the others make their own, on their thread.
    std::vector<std::thread> workers;
    std::vector<OpenedStream> streams(threads);
    split.running = threads;
    workers.emplace_back(Work, std::ref(split), nullptr, first.handle);
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back([&split, &streams, &first, t] {
            const Options &options = split.job.options;
            if (OpenStreamCopy(options, split.job.streamFlags, first, streams[t]))
                Work(split, &streams[t], streams[t].handle);
            else
                Work(split, nullptr, 0); // the others share its segments
        });
    }
    const size_t firstUnclean = split.ordered ? WriteInOrder(split) : WaitForWorkers(split);
    split.stop.store(true);
    split.Notify();
    for (std::thread &worker : workers)
        worker.join();

    if (split.failure.failed) {
        job.failure = split.failure;
        return;
    }
    if (InterruptRequested()) {
        job.failure.Set(job.options.input, "");
        return;
    }
    const size_t count = split.segments.size();
    if (firstUnclean < count) {
        ReadTail(split, first, firstUnclean, delivered);
        dataBytes = job.out.written - job.header.size();
        return;
    }
    const Segment &last = split.segments[count - 1];
    delivered = (last.begin - job.start) + last.delivered;
    if (split.ordered) {
        dataBytes = job.out.written - job.header.size();
    } else {
        dataBytes = OutputOffset(job, last.begin) + last.written;
        if (!OutputRewind(job.out, job.header.size() + dataBytes))
            job.failure.Set(job.out.path, job.out.error);
    }
    Tick(job, delivered);
}
