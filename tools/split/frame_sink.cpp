/*
 * Sets up the buffer that stream bytes are read into, and cuts each block to the wanted range,
 * converting its float samples in place when the job asks for it.
 */
#include "tools/split/frame_sink.h"

#include <stdio.h>
#include <string.h>

// Room for whole frames, so an incomplete frame kept at the front always leaves space to read
// more. The sink refers to j, which must outlive it.
FrameSink::FrameSink(const DecodeJob &j)
    : job(j), buffer(static_cast<size_t>(kChunkFrames) * j.facts.bytesPerFrame) {}

bool EmitBlock(const DecodeJob &job, uint8_t *data, uint64_t pos, size_t bytes, size_t &from,
               size_t &length, std::string &error) {
    // With pos 1000, 800 bytes and a cut from 1200 to 1600, from is 200 and length 400. A block
    // outside the cut succeeds with length 0.
    const uint64_t lo = pos > job.cutStart ? pos : job.cutStart;
    const uint64_t hi = pos + bytes < job.cutEnd ? pos + bytes : job.cutEnd;
    from = 0;
    length = 0;
    if (hi <= lo) return true;
    from = static_cast<size_t>(lo - pos);
    length = static_cast<size_t>(hi - lo);
    if (!job.convert) return true;
    const size_t count = length / 4;
    const size_t done = ConvertFloatSamples(data + from, count, job.format.sample, job.exact);
    // On a failure, the samples before the one that failed: every read of
    // the input writes the same bytes up to it, however its reads were cut.
    length = done * SampleFormatBytes(job.format.sample);
    if (done == count) return true;
    // Counted from the cut's start, while the time printed below adds the cut back. In stereo,
    // sample 5 is frame 2, channel 1, both counted from zero.
    const uint64_t sample = (lo - job.cutStart) / 4 + done;
    const uint64_t frame = sample / job.facts.channels;
    float value;
    // Input samples are 4 bytes apart whatever the output width.
    memcpy(&value, data + from + done * 4, 4);
    char text[160];
    snprintf(text, sizeof text,
             "sample %llu of the output (frame %llu, channel %llu, at %.6f s) is %.9g, "
             "which is not a %s value",
             static_cast<unsigned long long>(sample), static_cast<unsigned long long>(frame),
             static_cast<unsigned long long>(sample % job.facts.channels),
             static_cast<double>(job.cutStart / job.facts.bytesPerFrame + frame) /
                 job.facts.sampleRate,
             static_cast<double>(value), SampleFormatName(job.format.sample));
    error = text;
    return false;
}
