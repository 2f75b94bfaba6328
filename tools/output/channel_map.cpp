/*
 * Reorders interleaved samples inside the caller's buffer. MapToWavOrder looks up a table by
 * channel count, returns at once when there is none, and otherwise picks a Permute instance by
 * sample width and channel count.
 */
#include "tools/output/channel_map.h"

#include <string.h>

namespace {

const uint8_t kOrder3[3] = {1, 2, 0};
const uint8_t kOrder4[4] = {1, 2, 0, 3};
const uint8_t kOrder5[5] = {1, 2, 0, 3, 4};
// Output 3 takes stream channel 6, which moves the LFE ahead of the surrounds.
const uint8_t kOrder7[7] = {1, 2, 0, 6, 3, 4, 5};

// One frame is copied aside and written back through the table; the buffer
// may sit at any alignment, so samples move by memcpy.
template <typename Sample, uint32_t Channels>
void Permute(uint8_t *data, size_t frames, const uint8_t *order) {
    // The copy is needed because output 0 overwrites the sample that output 2 still has to read.
    Sample frame[Channels];
    for (size_t f = 0; f < frames; ++f, data += sizeof frame) {
        memcpy(frame, data, sizeof frame);
        for (uint32_t k = 0; k < Channels; ++k)
            memcpy(data + k * sizeof(Sample), &frame[order[k]], sizeof(Sample));
    }
}

template <typename Sample>
void PermuteAs(uint8_t *data, size_t frames, uint32_t channels, const uint8_t *order) {
    switch (channels) {
    case 3:
        Permute<Sample, 3>(data, frames, order);
        break;
    case 4:
        Permute<Sample, 4>(data, frames, order);
        break;
    case 5:
        Permute<Sample, 5>(data, frames, order);
        break;
    default:
        // Only 7 gets here, as counts without a table have already returned.
        Permute<Sample, 7>(data, frames, order);
        break;
    }
}

} // namespace

const uint8_t *WavOrderFromStream(uint32_t channels) {
    switch (channels) {
    case 3:
        return kOrder3;
    case 4:
        return kOrder4;
    case 5:
        return kOrder5;
    case 7:
        return kOrder7;
    default:
        return nullptr;
    }
}

void MapToWavOrder(uint8_t *data, size_t frames, uint32_t channels, uint32_t bytesPerSample) {
    const uint8_t *order = WavOrderFromStream(channels);
    if (order == nullptr) return;
    // Only the width matters: a 4-byte float moves bit for bit as uint32_t.
    if (bytesPerSample == 4)
        PermuteAs<uint32_t>(data, frames, channels, order);
    else
        PermuteAs<uint16_t>(data, frames, channels, order);
}
