// Where the stream's bytes become output: whole frames only, put into the
// WAV's channel order and the output's sample format, the part inside
// --start/--end kept. The stream may stop inside a frame; the rest of it
// waits at the front of the buffer for the remainder. A raw stream that ends
// inside a frame keeps those last samples as they came. Used by the in-order
// read and by each worker of a split read.
#pragma once

#include "tools/job/decode_job.h"
#include "tools/output/channel_map.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

struct FrameSink {
    const DecodeJob &job;
    std::vector<uint8_t> buffer; // kChunkFrames frames of the stream
    size_t pending = 0;          // bytes of an incomplete frame kept at the front of buffer
    size_t have = 0;             // bytes in buffer after the last Take
    size_t whole = 0;            // of have, the bytes of whole frames

    explicit FrameSink(const DecodeJob &j);
    // Where the stream's next bytes go, and how many fit.
    uint8_t *Free() { return buffer.data() + pending; }
    size_t Room() const { return buffer.size() - pending; }
};

// Of bytes bytes of stream samples at data, in the mask's order, whose first
// byte is at stream position pos (a frame's start), keeps the part between
// cutStart and cutEnd and turns it into output samples in place: they are
// the length bytes at data + from. On a value that does not convert exactly,
// returns false with the message in error, and length covers the samples
// before that value.
bool EmitBlock(const DecodeJob &job, uint8_t *data, uint64_t pos, size_t bytes, size_t &from,
               size_t &length, std::string &error);

// Takes the got bytes just read to sink.Free(); end is the stream position
// after them, ended whether the stream (or the range) ended there. The output
// bytes are the length bytes at sink.buffer.data() + from, valid until
// SinkKeep. On a value that does not convert exactly, returns false with the
// message in error, and the output bytes are the samples before it.
inline bool SinkTake(FrameSink &sink, size_t got, uint64_t end, bool ended, size_t &from,
                     size_t &length, std::string &error) {
    const DecodeJob &job = sink.job;
    const uint32_t frameBytes = job.facts.bytesPerFrame;
    sink.have = sink.pending + got;
    sink.whole = sink.have - sink.have % frameBytes;
    MapToWavOrder(sink.buffer.data(), sink.whole / frameBytes, job.facts.channels,
                  frameBytes / job.facts.channels);
    return EmitBlock(job, sink.buffer.data(), end - sink.have,
                     ended && job.options.raw ? sink.have : sink.whole, from, length, error);
}

// After the output of a Take is written: moves an incomplete frame to the
// front of the buffer, unless the stream ended.
inline void SinkKeep(FrameSink &sink, bool ended) {
    sink.pending = sink.have - sink.whole;
    if (sink.pending && !ended)
        memmove(sink.buffer.data(), sink.buffer.data() + sink.whole, sink.pending);
}
