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

::testing::AssertionResult SameSamples(const std::vector<uint8_t> &actual,
                                       const std::vector<uint8_t> &expected, int bytesPerSample);

// The bytes of the top-level "mdat" box's payload: for ffmpeg's files, the packets.
uint64_t MdatPayloadBytes(const std::string &m4aPath);
