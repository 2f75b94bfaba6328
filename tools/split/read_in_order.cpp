#include "tools/split/read_in_order.h"

#include "tools/console/interrupts.h"
#include "tools/console/messages.h"
#include "tools/job/damaged_packets.h"
#include "tools/split/frame_sink.h"
#include "tools/split/join_window.h"

#include "zelk.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <vector>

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

// Into a pipe with --keep-partial, output of at most this many bytes is held
// until the stream has ended, so that packets found not to decode can still
// become silence at their place; a longer output goes out as it comes.
const uint64_t kHoldBytes = 64u << 20;

// Where the read's output goes: straight to the output, or held back.
struct Writer {
    DecodeJob &job;
    bool hold = false;         // bytes are kept in held until Flush
    uint64_t base = 0;         // bytes of samples in the output when the read began
    std::vector<uint8_t> held; // bytes after base not written yet

    explicit Writer(DecodeJob &j) : job(j), base(j.out.written - j.header.size()) {}
    // Bytes of samples written or held.
    uint64_t Samples() const { return job.out.written - job.header.size() + held.size(); }
    // Appends, never past the header's size when capped; false when the output fails.
    bool Write(const uint8_t *data, size_t length) {
        if (job.capped) {
            const uint64_t room = job.expectedOut > Samples() ? job.expectedOut - Samples() : 0;
            if (length > room) length = static_cast<size_t>(room);
        }
        if (length == 0) return true;
        if (job.digest) AudioDigestAdd(*job.digest, data, length);
        if (hold) {
            held.insert(held.end(), data, data + length);
            return true;
        }
        return OutputWrite(job.out, data, length);
    }
    // Whether the output from base on can still be rewritten.
    bool CanRewrite() const { return hold || OutputSeekable(job.out); }
    // Drops the bytes of samples from offset (>= base) on. The digest (--md5,
    // which reads from the start: base is 0) is made again of what stays.
    bool CutTo(uint64_t offset) {
        if (hold) {
            held.resize(static_cast<size_t>(offset - base));
        } else if (!OutputRewind(job.out, job.header.size() + offset)) {
            return false;
        }
        if (!job.digest) return true;
        std::string why;
        *job.digest = AudioDigest();
        AudioDigestStart(*job.digest, job.facts.sourceBits, job.format.sample, why);
        if (hold) {
            AudioDigestAdd(*job.digest, held.data(), held.size());
            return true;
        }
        // Whole frames at a time, read back from the file written so far.
        const size_t frame = SampleFormatBytes(job.format.sample) * job.facts.channels;
        std::vector<uint8_t> again((1u << 20) / frame * frame);
        for (uint64_t at = 0; at < offset;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(again.size(), offset - at));
            for (size_t have = 0; have < n;) {
                const ssize_t got = pread(job.out.fd, again.data() + have, n - have,
                                          static_cast<off_t>(job.header.size() + at + have));
                if (got <= 0) {
                    job.out.error = "cannot read back the output for --md5";
                    return false;
                }
                have += static_cast<size_t>(got);
            }
            AudioDigestAdd(*job.digest, again.data(), n);
            at += n;
        }
        return true;
    }
    bool Flush() {
        if (held.empty()) return true;
        const bool ok = OutputWrite(job.out, held.data(), held.size());
        held.clear();
        return ok;
    }
};

// Reads the stream, which stands at stream byte position job.start +
// delivered, until it ends or reaches stop (a stream byte position), through
// the sink into the writer. Returns false when the read failed (job.failure
// set) or was interrupted; ended tells whether the stream (or --end) ended.
bool ReadOn(DecodeJob &job, uint32_t handle, FrameSink &sink, Writer &writer, uint64_t stop,
            uint64_t &delivered, bool &ended) {
    double stallStart = -1;    // when the download last grew while the stream brought nothing
    uint64_t lastReceived = 0; // the download's bytes then
    ended = false;
    for (;;) {
        if (InterruptRequested()) {
            job.failure.Set(job.options.input, "");
            return false;
        }
        const uint64_t at = job.start + delivered;
        size_t room = sink.Room();
        if (stop != UINT64_MAX)
            room = static_cast<size_t>(std::min<uint64_t>(room, stop > at ? stop - at : 0));
        if (job.limited)
            room = static_cast<size_t>(
                std::min<uint64_t>(room, job.expected > delivered ? job.expected - delivered : 0));
        if (room == 0 && stop != UINT64_MAX && at >= stop &&
            !(job.limited && delivered >= job.expected))
            return true; // where the caller wanted it to stop
        uint32_t got =
            room == 0 ? 0 : ZELK_StreamGetData(handle, sink.Free(), static_cast<uint32_t>(room));
        if (got == UINT32_MAX) {
            job.failure.Set(job.options.input, "cannot read the stream", ZELK_ErrorGetCode());
            return false;
        }
        // --end reached counts as the end of the stream.
        ended = room == 0 || ZELK_StreamHasEnded(handle) != 0;
        if (got == 0 && !ended) {
            // A download that has not brought the next packet yet: waited for
            // as long as it brings bytes (the host ends one that stalls).
            const uint64_t received = DownloadReceived(handle);
            if (stallStart < 0 || received != lastReceived) stallStart = Now();
            lastReceived = received;
            if (Now() - stallStart > kStallSeconds) {
                job.failure.Set(job.options.input,
                                "the download brought nothing for " + Seconds(kStallSeconds));
                return false;
            }
            SleepBriefly();
            continue;
        }
        stallStart = -1;
        delivered += got;
        size_t from = 0, writeBytes = 0;
        std::string error;
        const bool converted =
            SinkTake(sink, got, job.start + delivered, ended, from, writeBytes, error);
        // A value that does not convert: the samples before it are written, as
        // every read of the input writes them.
        if (!writer.Write(sink.buffer.data() + from, writeBytes)) {
            job.failure.Set(OutputName(job.out), job.out.error);
            return false;
        }
        if (!converted) {
            job.failure.Set(job.options.input, error);
            return false;
        }
        SinkKeep(sink, ended);
        Tick(job, delivered);
        if (ended) return true;
    }
}

// The most bytes compared past the end of a range (--end), as where the
// ranges of a split decode meet (audio that repeats every packet is compared
// on to where it stops, up to this).
const uint64_t kOnwardWindowBytes = 4u << 20;

// Reads at least bytes bytes of the stream (whole frames: a stream gives
// nothing for less than a sample) and gives each read to take; false when the
// stream ended first or failed.
template <typename Take>
bool ReadBytes(uint32_t handle, std::vector<uint8_t> &buffer, uint32_t frameBytes, uint64_t bytes,
               Take take) {
    while (bytes > 0) {
        uint64_t want = std::min<uint64_t>(bytes, buffer.size() - buffer.size() % frameBytes);
        want = (want + frameBytes - 1) / frameBytes * frameBytes;
        const uint32_t got = ZELK_StreamGetData(handle, buffer.data(), static_cast<uint32_t>(want));
        if (got == UINT32_MAX || got == 0) return false;
        take(buffer.data(), got);
        bytes -= std::min<uint64_t>(got, bytes);
    }
    return true;
}

// --end stopped the read before the stream's end, so the count of bytes
// cannot show packets the stream skipped on the way: it would just stand
// later. The stream, read on to the end of the packet that holds the end of
// the range, must stand where a stream moved to the next packet starts: their
// next bytes are compared, with the proof that the moved stream's differ
// from its own bytes one, two, ... packets later (tools/split/join_window.h).
// Returns true when that is proven, false when packets may have been skipped
// (the bytes differ, or repeat with the packet's period too long to tell).
bool StandsInPlace(DecodeJob &job, uint32_t handle, uint64_t readStart, uint64_t packet) {
    const uint64_t length = job.facts.decodedBytes;
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    const uint64_t end = job.start + job.expected;
    const uint64_t next = std::min(length, (end / packet + 1) * packet);
    std::vector<uint8_t> buffer(256u << 10);
    if (!ReadBytes(handle, buffer, frameBytes, next - end, [](const uint8_t *, uint64_t) {}))
        return false;
    // The whole stream came: nothing was skipped.
    if (next == length) return true;
    JoinWindow onward;
    onward.Start(packet, kOnwardWindowBytes);
    while (onward.Wanted() > 0) {
        const uint64_t want = onward.Wanted();
        if (!ReadBytes(handle, buffer, frameBytes, want, [&](const uint8_t *data, uint64_t n) {
                onward.Add(data, static_cast<size_t>(n));
            })) {
            if (ZELK_StreamHasEnded(handle) == 0) return false;
            onward.End();
        }
    }
    if (ZELK_StreamSetPosition(handle, next, 0) != next) return false;
    JoinWindow here;
    ShiftProof proof;
    here.Start(packet, kOnwardWindowBytes);
    proof.Start(next / packet - readStart / packet);
    for (;;) {
        const uint64_t want = std::max(here.Wanted(), proof.Decided() ? 0 : packet);
        if (want == 0) break;
        if (!ReadBytes(handle, buffer, frameBytes, want, [&](const uint8_t *data, uint64_t n) {
                here.Add(data, static_cast<size_t>(n));
                proof.Add(here, data, static_cast<size_t>(n));
            })) {
            if (ZELK_StreamHasEnded(handle) == 0) return false;
            here.End();
            proof.End();
        }
    }
    return proof.verdict == ShiftProof::Proven && here.Print() == onward.Print();
}

// Stream bytes of silence, through the sink into the writer.
bool WriteSilence(DecodeJob &job, FrameSink &sink, Writer &writer, uint64_t bytes,
                  uint64_t &delivered) {
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sink.Room(), bytes));
        memset(sink.Free(), 0, n); // 16-bit 0 and float +0.0 alike
        delivered += n;
        bytes -= n;
        size_t from = 0, writeBytes = 0;
        std::string error;
        if (!SinkTake(sink, n, job.start + delivered, false, from, writeBytes, error)) {
            job.failure.Set(job.options.input, error);
            return false;
        }
        if (!writer.Write(sink.buffer.data() + from, writeBytes)) {
            job.failure.Set(OutputName(job.out), job.out.error);
            return false;
        }
        SinkKeep(sink, false);
    }
    return true;
}

// The stream read from readStart gave good bytes up to its end (all ones:
// not known, --end stopped it), short of its length: finds the packets it
// skipped before the end of the range (delivered counts the bytes read from
// job.start). With --keep-partial their places become silence of their
// length and the rest is read again at its time, and each stretch is named;
// without it, the first is the failure. Leaves everything as it is when the
// places cannot be found (the caller then reports the short stream).
void FillDamagedPackets(DecodeJob &job, uint32_t handle, Writer &writer, uint64_t readStart,
                        uint64_t good, uint64_t &delivered) {
    const Options &options = job.options;
    if (options.source.kind == Source::Url) return; // a download is read once
    DamageMap map;
    const bool found = FindDamagedPackets(job, handle, readStart, good, map);
    if (InterruptRequested()) job.failure.Set(options.input, "");
    if (!found) return;
    // Past --end, damage changes nothing.
    const uint64_t end = job.start + job.expected;
    while (!map.stretches.empty() && map.stretches.back().first * map.packetBytes >= end)
        map.stretches.pop_back();
    if (map.stretches.empty()) return;
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    const DamagedStretch &first = map.stretches.front();
    if (!options.keepPartial) {
        const uint64_t frames = StretchBytes(job, map, first) / frameBytes;
        std::string text = StretchPlace(job, map, first) +
                           (first.count == 1 ? " does not decode (" : " do not decode (") +
                           WithThousands(frames) + " frames)";
        uint64_t more = 0;
        for (size_t i = 1; i < map.stretches.size(); ++i)
            more += map.stretches[i].count;
        if (more)
            text += ", nor " + std::string(more == 1 ? "does " : "do ") + std::to_string(more) +
                    " more packet" + (more == 1 ? "" : "s") + " after it";
        job.failure.Set(options.input, text + "; --keep-partial writes silence in place");
        return;
    }
    const uint64_t firstAt = first.first * map.packetBytes;
    if (writer.CanRewrite()) {
        // Everything before the first damaged packet stands; from there on the
        // output is written again, each stretch as silence of its length.
        if (!writer.CutTo(OutputOffset(job, firstAt))) {
            job.failure.Set(OutputName(job.out), job.out.error);
            return;
        }
        FrameSink sink(job);
        delivered = firstAt - job.start;
        for (size_t i = 0; i < map.stretches.size(); ++i) {
            const DamagedStretch &stretch = map.stretches[i];
            const uint64_t at = job.start + delivered;
            const uint64_t silence = std::min(StretchBytes(job, map, stretch), end - at);
            if (!WriteSilence(job, sink, writer, silence, delivered)) return;
            const uint64_t resume = (stretch.first + stretch.count) * map.packetBytes;
            if (resume >= map.cutAt || resume >= end) break;
            if (ZELK_StreamSetPosition(handle, resume, 0) != resume) {
                job.failure.Set(options.input,
                                "cannot read the stream from byte " + std::to_string(resume),
                                ZELK_ErrorGetCode());
                return;
            }
            const uint64_t stop = i + 1 < map.stretches.size()
                                      ? map.stretches[i + 1].first * map.packetBytes
                                      : UINT64_MAX;
            bool ended = false;
            if (!ReadOn(job, handle, sink, writer, stop, delivered, ended)) return;
            if (ended) break;
        }
    }
    for (const DamagedStretch &stretch : map.stretches) {
        const std::string frames = WithThousands(StretchBytes(job, map, stretch) / frameBytes);
        PrintError(options.input,
                   "warning: " + StretchPlace(job, map, stretch) +
                       (writer.CanRewrite()
                            ? ": " + frames + " frames of silence"
                            : (stretch.count == 1 ? " does not decode (" : " do not decode (") +
                                  frames + " frames)"));
    }
    if (!writer.CanRewrite())
        PrintError(options.input, "warning: the audio after them had already gone into the "
                                  "pipe, closed up behind them (a pipe cannot be rewritten; "
                                  "write to a file)");
}

} // namespace

void ReadRest(DecodeJob &job, uint32_t handle, uint64_t &delivered) {
    Writer writer(job);
    writer.hold =
        job.options.keepPartial && !OutputSeekable(job.out) && job.expectedOut <= kHoldBytes;
    if (writer.hold) writer.held.reserve(static_cast<size_t>(job.expectedOut));
    FrameSink sink(job);
    const uint64_t readStart = job.start + delivered;
    // With --end short of the stream's end, whether the stream skipped packets
    // is checked where it stops, by their length from where seeks land.
    uint64_t packet = 0;
    if (job.limited && job.start + job.expected < job.facts.decodedBytes &&
        job.options.source.kind != Source::Url) {
        packet = FullPacketBytes(job, handle);
        if (packet && readStart % packet != 0) packet = 0;
        if (ZELK_StreamSetPosition(handle, readStart, 0) != readStart) {
            job.failure.Set(job.options.input,
                            "cannot read the stream from byte " + std::to_string(readStart),
                            ZELK_ErrorGetCode());
            return;
        }
    }
    bool ended = false;
    if (ReadOn(job, handle, sink, writer, UINT64_MAX, delivered, ended)) {
        if (delivered < job.expected)
            FillDamagedPackets(job, handle, writer, readStart, job.start + delivered - readStart,
                               delivered);
        else if (packet && !StandsInPlace(job, handle, readStart, packet))
            FillDamagedPackets(job, handle, writer, readStart, UINT64_MAX, delivered);
    }
    if (!writer.Flush() && !job.failure.failed) job.failure.Set(OutputName(job.out), job.out.error);
}
