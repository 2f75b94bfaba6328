// What zelkalac must write for an ffmpeg-made fixture, and comparisons that
// name the first differing sample instead of dumping whole buffers.
#pragma once

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

// The source samples of entry as the stream's output format gives them,
// from frame firstFrame on, as little-endian bytes.
std::vector<uint8_t> ExpectedBytes(const FixtureEntry &entry, bool floatOutput,
                                   uint64_t firstFrame = 0);

// The source samples of entry as decode writes them in format ("s16",
// "s24", "s32", "f32"; "default": the source's depth) for frames
// [firstFrame, endFrame) (endFrame 0: to the end), as little-endian bytes:
// integers are the source's value shifted to the format's width, floats the
// stream's value x 2^-(bits-1); s16 of a 24-bit source keeps the top 16 bits.
std::vector<uint8_t> ExpectedPcm(const FixtureEntry &entry, const std::string &format,
                                 uint64_t firstFrame = 0, uint64_t endFrame = 0);
// Bytes of one sample of format, for an entry ("default" follows its depth).
int FormatBytes(const FixtureEntry &entry, const std::string &format);

::testing::AssertionResult SameSamples(const std::vector<uint8_t> &actual,
                                       const std::vector<uint8_t> &expected, int bytesPerSample);

// The bytes of the top-level "mdat" box's payload: for ffmpeg's files, the packets.
uint64_t MdatPayloadBytes(const std::string &m4aPath);
