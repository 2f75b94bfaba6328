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
// So every worker reads on past the end of its segment and compares those
// bytes with the first bytes of the next (tools/split/join_window.h): a dropped
// packet puts a stream whole packets ahead, so the join is taken as proven
// only where the next segment's first bytes differ from its stream's bytes
// one, two, ... packets later, up to every packet the segment before could
// have lost. Audio that repeats with the packet's period (digital silence,
// any constant, some tones) is compared on through to where it stops
// repeating, up to kJoinWindowBytes; where it repeats further, or the bytes
// compared are the same some packets later, the join is not proven and from
// that segment on one stream reads the rest in order, as the one-thread
// decode does, with the same checks and messages.
#include "tools/split/split_decode.h"

#include "tools/console/interrupts.h"
#include "tools/console/wait_ticking.h"
#include "tools/split/frame_sink.h"
#include "tools/split/join_window.h"
#include "tools/split/read_in_order.h"

#include "zelk.h"

#include <algorithm>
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
// The most bytes compared where one segment meets the next, from the next
// one's start: through audio that repeats every packet, up to 24 s of 44.1 kHz
// stereo 16-bit. Beyond it, one stream reads on from that segment.
const uint64_t kJoinWindowBytes = 4u << 20;

struct Segment {
    uint64_t begin = 0; // byte position of the stream where it starts: where a seek landed
    uint64_t end = 0;   // where the next one starts; for the last, the stream's length
    // Written by the worker that reads the segment; read by others once done is set.
    bool complete = false;      // read in full (the last: up to the stream's end)
    uint64_t delivered = 0;     // bytes the stream gave for it
    uint64_t written = 0;       // bytes of it in the output
    JoinPrint head;             // of the window at its start (not kept for the first)
    bool headProven = false;    // that window differs from its stream 1 to all the
                                // previous segment's packets later (the first: true)
    JoinPrint next;             // of the window its stream gave on past end
    bool failed = false;        // a value in it does not convert: the output ends there
    std::string error;          // failed: the message, naming that value
    std::vector<uint8_t> bytes; // output to a pipe: what is to be written, in order
    std::atomic<bool> done{false};
};

// A worker's windows and proof, reused from segment to segment.
struct JoinCheck {
    JoinWindow head;  // at the segment's start
    ShiftProof proof; // of head, against the previous segment's packets
    JoinWindow next;  // past the segment's end

    // The stream's next bytes for the head window and its proof.
    void AddHead(const uint8_t *data, size_t length) {
        head.Add(data, length);
        proof.Add(head, data, length);
    }
};

struct Split {
    DecodeJob &job;
    std::vector<Segment> segments;
    bool ordered = false;     // a pipe or device: the calling thread writes the segments in order
    size_t window = 0;        // ordered: segments read ahead of the writer, at most
    uint64_t packetBytes = 0; // decoded bytes of a full packet; every segment but the
                              // last is a whole number of them
    std::atomic<size_t> nextSegment{0}; // the next segment a worker takes
    std::atomic<bool> stop{false};      // workers end: a failure, an interruption, or done
    std::atomic<uint64_t> delivered{0}; // bytes decoded by all workers, for the progress bar
    // The first segment with a value that does not convert, of those found so
    // far (SIZE_MAX: none): the segments after it are not needed.
    std::atomic<size_t> firstFailed{SIZE_MAX};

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
    // The segment was read in full and ends exactly where the next one begins:
    // the window read on past its end is the one at the next one's start, and
    // that window would have differed had the stream run packets ahead.
    bool JoinsCleanly(size_t index) const {
        const Segment &s = segments[index];
        if (!s.complete) return false;
        // With --end nothing shows whether the last segment's stream skipped
        // packets: one stream reads it in order, which finds out.
        if (Last(index)) return !job.limited;
        const Segment &n = segments[index + 1];
        return n.complete && n.headProven && s.next == n.head;
    }
    void Notify() {
        { std::lock_guard<std::mutex> guard(lock); }
        changed.notify_all();
    }
    // Segment index holds a value that does not convert.
    void FailedAt(size_t index) {
        size_t known = firstFailed.load();
        while (index < known && !firstFailed.compare_exchange_weak(known, index)) {
        }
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

// Reads on until the window at a segment's start and its proof are decided.
void FinishHead(Split &split, uint32_t handle, std::vector<uint8_t> &buffer, JoinCheck &check) {
    const uint32_t frameBytes = split.job.facts.bytesPerFrame;
    for (;;) {
        uint64_t want =
            std::max(check.head.Wanted(), check.proof.Decided() ? 0 : split.packetBytes);
        if (want == 0) return;
        want = (want + frameBytes - 1) / frameBytes * frameBytes;
        if (split.stop.load(std::memory_order_relaxed) || InterruptRequested()) return;
        const uint32_t got = ZELK_StreamGetData(
            handle, buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(want, buffer.size())));
        if (got == UINT32_MAX) return;
        check.AddHead(buffer.data(), got);
        if (ZELK_StreamHasEnded(handle) != 0) return;
        if (got == 0) return;
    }
}

// The most output held for a pipe in one segment before it is written: a
// segment of the largest size, and what one read may add past it.
uint64_t HoldLimit(const FrameSink &sink) {
    return kMaxSegmentBytes + sink.buffer.size();
}

// Output to a pipe is held until written: segment index's bytes get a buffer
// of a segment written before, and room for the segment.
void TakeHoldBuffer(Split &split, size_t index, const FrameSink &sink) {
    Segment &s = split.segments[index];
    {
        std::lock_guard<std::mutex> guard(split.lock);
        if (!split.spare.empty()) {
            s.bytes.swap(split.spare.back());
            split.spare.pop_back();
        }
    }
    s.bytes.reserve(static_cast<size_t>(std::min(split.Length(index), HoldLimit(sink))));
}

// The window at segment index's start and its proof, against every packet of
// the segment before. The first segment joins nothing before it: no window.
void StartHeadCheck(const Split &split, size_t index, JoinCheck &check) {
    check.head.Start(split.packetBytes, kJoinWindowBytes);
    check.proof.Start(index == 0 ? 0 : split.Length(index - 1) / split.packetBytes);
    if (index == 0) check.head.End();
}

// The segment was read as far as it needs: its head window and proof are kept.
void EndSegment(Segment &s, JoinCheck &check) {
    check.head.End();
    check.proof.End();
    s.head = check.head.Print();
    s.headProven = check.proof.verdict == ShiftProof::Proven;
    s.complete = true;
}

// Puts bytes taken from the sink into the output: held in the segment for a
// pipe, written at their place in a file. False when the segment is left to
// one stream (more than it can hold) or the write failed (reported).
bool StoreSegmentBytes(Split &split, Segment &s, const FrameSink &sink, size_t from,
                       size_t writeBytes, std::string &error) {
    const DecodeJob &job = split.job;
    const uint8_t *data = sink.buffer.data() + from;
    if (split.ordered) {
        // More than a segment can be (a last segment whose announced length
        // runs far past the packets that could be reached): leave it to one stream.
        if (s.bytes.size() + writeBytes > HoldLimit(sink)) return false;
        s.bytes.insert(s.bytes.end(), data, data + writeBytes);
    } else if (writeBytes) {
        const uint64_t at = job.header.size() + OutputOffset(job, s.begin) + s.written;
        if (!OutputWriteAt(job.out, at, data, writeBytes, error)) {
            split.Fail(job.out.path, error);
            return false;
        }
    }
    s.written += writeBytes;
    return true;
}

// How reading a segment's own bytes ended.
enum class SegmentRead {
    Abandoned, // not read in full: the rest goes to the one-stream read
    Ended,     // the stream's end, or a value that does not convert: nothing past it
    Whole,     // every byte of a segment before the last: the join is still to read
};

// Reads segment index's bytes from the stream (already at its start) into
// the output, feeding its head window and proof as they come.
SegmentRead ReadSegmentBytes(Split &split, uint32_t handle, size_t index, FrameSink &sink,
                             JoinCheck &check) {
    Segment &s = split.segments[index];
    const DecodeJob &job = split.job;
    const bool last = split.Last(index);
    const uint64_t length = split.Length(index);
    sink.pending = 0;
    for (;;) {
        if (split.stop.load(std::memory_order_relaxed) || InterruptRequested())
            return SegmentRead::Abandoned;
        size_t room = sink.Room();
        // With --end the last segment stops at the end of the range as the others do.
        if (!last || job.limited)
            room = static_cast<size_t>(std::min<uint64_t>(room, length - s.delivered));
        uint32_t got = ZELK_StreamGetData(handle, sink.Free(), static_cast<uint32_t>(room));
        if (got == UINT32_MAX) return SegmentRead::Abandoned;
        // The end of the range (--end) counts as the end of the stream.
        const bool streamEnded = ZELK_StreamHasEnded(handle) != 0 ||
                                 (last && job.limited && s.delivered + got == length);
        if ((got == 0 && !streamEnded) || (streamEnded && !last)) return SegmentRead::Abandoned;
        check.AddHead(sink.Free(), got);
        s.delivered += got;
        split.delivered.fetch_add(got, std::memory_order_relaxed);
        // As in the one-thread read (the windows above are of the stream's
        // bytes as they came).
        size_t from = 0, writeBytes = 0;
        std::string error;
        const bool converted =
            SinkTake(sink, got, s.begin + s.delivered, streamEnded, from, writeBytes, error);
        if (!StoreSegmentBytes(split, s, sink, from, writeBytes, error))
            return SegmentRead::Abandoned;
        if (!converted) {
            // The output ends before this value, whatever comes after it; the
            // window at the segment's start still shows whether the one
            // before it joins, that is whether this is the first such value.
            s.failed = true;
            s.error = error;
            split.FailedAt(index);
            if (!streamEnded) FinishHead(split, handle, sink.buffer, check);
            return SegmentRead::Ended;
        }
        SinkKeep(sink, streamEnded);
        if (streamEnded) {
            // A last segment that ends short has lost packets, which one
            // stream reading in order finds.
            if (last && !job.limited && s.delivered < length) return SegmentRead::Abandoned;
            return SegmentRead::Ended;
        }
        if (!last && s.delivered == length) return SegmentRead::Whole;
    }
}

// Reads on past a segment's end: the window compared with the next segment's
// start, and what the segment's own window and proof still need. False when
// the stream failed or the read was stopped.
bool ReadPastEnd(Split &split, uint32_t handle, std::vector<uint8_t> &buffer, JoinCheck &check) {
    const uint32_t frameBytes = split.job.facts.bytesPerFrame;
    const uint64_t packet = split.packetBytes;
    check.next.Start(packet, kJoinWindowBytes);
    for (;;) {
        uint64_t want = std::max(
            {check.next.Wanted(), check.head.Wanted(), check.proof.Decided() ? 0 : packet});
        if (want == 0) return true;
        // Whole frames: a stream gives nothing for less than a sample.
        want = (want + frameBytes - 1) / frameBytes * frameBytes;
        if (split.stop.load(std::memory_order_relaxed) || InterruptRequested()) return false;
        uint32_t got = ZELK_StreamGetData(
            handle, buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(want, buffer.size())));
        if (got == UINT32_MAX) return false;
        const bool streamEnded = ZELK_StreamHasEnded(handle) != 0;
        if (got == 0 && !streamEnded) return false;
        check.next.Add(buffer.data(), got);
        check.AddHead(buffer.data(), got);
        if (streamEnded) {
            check.next.End();
            return true;
        }
    }
}

// Reads segment index with the stream handle, into the output (a file) or
// into the segment's bytes (a pipe). Leaves complete unset when it cannot
// read the segment in full, which sends the rest to the one-stream read.
void ReadSegment(Split &split, uint32_t handle, size_t index, FrameSink &sink, JoinCheck &check) {
    Segment &s = split.segments[index];
    if (ZELK_StreamSetPosition(handle, s.begin, 0) != s.begin) return;
    if (split.ordered) TakeHoldBuffer(split, index, sink);
    StartHeadCheck(split, index, check);
    switch (ReadSegmentBytes(split, handle, index, sink, check)) {
    case SegmentRead::Abandoned:
        return;
    case SegmentRead::Ended:
        EndSegment(s, check);
        return;
    case SegmentRead::Whole:
        break;
    }
    if (!ReadPastEnd(split, handle, sink.buffer, check)) return;
    s.next = check.next.Print();
    EndSegment(s, check);
}

// A worker: reads segments with its stream (handle 0: none could be made)
// until there are none left, then frees the stream if it is its own.
void Work(Split &split, OpenedStream *own, uint32_t handle) {
    FrameSink sink(split.job);
    JoinCheck check;
    while (handle != 0) {
        const size_t index = split.nextSegment.fetch_add(1);
        if (index >= split.segments.size() || split.stop.load() || index > split.firstFailed.load())
            break;
        if (split.ordered) {
            std::unique_lock<std::mutex> guard(split.lock);
            split.changed.wait(guard, [&] {
                return index < split.writtenSegments + split.window || split.stop.load();
            });
            if (split.stop.load()) break;
        }
        ReadSegment(split, handle, index, sink, check);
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

// The decoded bytes of a full packet, from where seeks land near target (a
// seek lands at the start of the packet that holds the position, so one frame
// before that start lies in the packet before); 0 when the stream does not
// tell, or tells of packets longer than a segment can be.
uint64_t PacketBytes(const DecodeJob &job, uint32_t handle, uint64_t target) {
    if (target >= job.facts.decodedBytes) return 0;
    const uint64_t reached = ZELK_StreamSetPosition(handle, target, 0);
    if (reached == UINT64_MAX || reached <= job.start || reached < job.facts.bytesPerFrame)
        return 0;
    const uint64_t before = ZELK_StreamSetPosition(handle, reached - job.facts.bytesPerFrame, 0);
    if (before == UINT64_MAX || before >= reached || reached - before > kMaxSegmentBytes) return 0;
    return reached - before;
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
            const Segment &s = split.segments[index];
            return s.done.load(std::memory_order_acquire) &&
                   (last || s.failed ||
                    split.segments[index + 1].done.load(std::memory_order_acquire));
        };
        {
            std::unique_lock<std::mutex> guard(split.lock);
            WaitTicking(
                guard, split.changed,
                [&] { return ready() || split.stop.load() || InterruptRequested(); },
                [&] { Tick(job, split.delivered.load(std::memory_order_relaxed)); });
        }
        if (split.stop.load() || InterruptRequested()) return count;
        Segment &s = split.segments[index];
        // A segment with a value that does not convert is written up to it
        // and ends the output, as one stream reading in order would.
        if (!s.failed && !split.JoinsCleanly(index)) return index;
        size_t writeBytes = s.bytes.size();
        const uint64_t written = out.written - job.header.size();
        if (job.capped && written + writeBytes > job.expectedOut)
            writeBytes = static_cast<size_t>(job.expectedOut - written);
        if (writeBytes && !OutputWrite(out, s.bytes.data(), writeBytes)) {
            split.Fail(OutputName(out), out.error);
            return count;
        }
        if (s.failed) {
            split.Fail(job.options.input, s.error);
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
    WaitTicking(
        guard, split.changed, [&] { return split.running == 0; },
        [&] { Tick(split.job, split.delivered.load(std::memory_order_relaxed)); });
    guard.unlock();
    const size_t count = split.segments.size();
    if (split.stop.load() || InterruptRequested()) return count;
    for (size_t index = 0; index < count; ++index) {
        // The first value that does not convert, in order: the decode's outcome.
        if (split.segments[index].failed) {
            split.Fail(split.job.options.input, split.segments[index].error);
            return count;
        }
        if (!split.JoinsCleanly(index)) return index;
    }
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
    switch (job.options.source.kind) {
    case Source::Default:
    case Source::Path:
    case Source::Procs:
        return true;
    case Source::Memory:
        return !job.options.source.standardInput;
    case Source::Url:
    case Source::Host:
        break;
    }
    return false;
}

namespace {

// The length of the segments a long input is cut into for jobs threads, in
// whole frames, before it is rounded to whole packets.
uint64_t SegmentBytes(const DecodeJob &job, unsigned jobs) {
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    uint64_t segmentBytes = job.expected / (8 * static_cast<uint64_t>(jobs));
    segmentBytes = std::min(std::max(segmentBytes, kMinSegmentBytes), kMaxSegmentBytes);
    // However long the stream says it is, no more than kMaxSegments seeks.
    segmentBytes = std::max(segmentBytes, job.expected / kMaxSegments);
    return std::max<uint64_t>(segmentBytes - segmentBytes % frameBytes, frameBytes);
}

// Gives the segments their bounds from where they begin. False when one of
// them (but the last) is not a whole number of packets of the measured length.
bool PlaceSegments(Split &split, const std::vector<uint64_t> &begins) {
    const DecodeJob &job = split.job;
    bool wholePackets = split.packetBytes != 0;
    for (size_t i = 0; i < begins.size(); ++i) {
        split.segments[i].begin = begins[i];
        split.segments[i].end = i + 1 < begins.size() ? begins[i + 1] : job.start + job.expected;
        if (i + 1 < begins.size() &&
            split.Length(i) % std::max<uint64_t>(split.packetBytes, 1) != 0)
            wholePackets = false;
    }
    return wholePackets;
}

// Reads the segments on up to jobs threads and writes them (in order to a
// pipe, at their places in a file), until all are done or one fails. Returns
// the first segment that does not join cleanly, or the count.
size_t RunWorkers(Split &split, OpenedStream &first, unsigned jobs, uint64_t segmentBytes) {
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(jobs, split.segments.size()));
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
    return firstUnclean;
}

// The decode's outcome once the workers have ended: a failure, the rest read
// by one stream from the first segment that did not join, or the whole output.
void FinishSplit(Split &split, OpenedStream &first, size_t firstUnclean, uint64_t &delivered,
                 uint64_t &dataBytes) {
    DecodeJob &job = split.job;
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

} // namespace

void SplitDecode(DecodeJob &job, OpenedStream &first, unsigned jobs, uint64_t &delivered,
                 uint64_t &dataBytes) {
    uint64_t segmentBytes = SegmentBytes(job, jobs);
    if (!OutputSeekable(job.out) && segmentBytes > kMaxSegmentBytes) {
        // Longer than any real track (16 GiB of output): not worth a queue of such segments.
        ReadRest(job, first.handle, delivered);
        dataBytes = job.out.written - job.header.size();
        return;
    }
    // Segments of whole packets, so that all but the last are as long.
    const uint64_t packetBytes = PacketBytes(job, first.handle, job.start + segmentBytes);
    if (packetBytes)
        segmentBytes = std::max(packetBytes, segmentBytes - segmentBytes % packetBytes);
    const std::vector<uint64_t> begins = PlanSegments(job, first.handle, segmentBytes);

    Split split(job, begins.size());
    split.packetBytes = packetBytes;
    split.ordered = !OutputSeekable(job.out);
    if (!PlaceSegments(split, begins)) {
        // Packets of other lengths than the one measured: a drop could shift a
        // segment by bytes the joins do not test. One stream reads it all.
        ReadTail(split, first, 0, delivered);
        dataBytes = job.out.written - job.header.size();
        return;
    }
    const size_t firstUnclean = RunWorkers(split, first, jobs, segmentBytes);
    FinishSplit(split, first, firstUnclean, delivered, dataBytes);
}
