// The per-channel header of a compressed payload and its entropy parameters.
#include "decoder/channel_header.h"

namespace {

// Reads one channel header; see ReadPayloadHeaders for why without end tests.
inline void ReadChannelHeader(BitReader *reader, ChannelHeader *header) {
    uint32_t first = ReadBits(reader, 8);
    uint32_t second = ReadBits(reader, 8);
    // For example, bytes 0x49 and 0x88 give mode 4, denominatorShift 9, historyFactor 4 and
    // predictorOrder 8.
    header->mode = (uint8_t)(first >> 4);
    header->denominatorShift = (uint8_t)(first & 15);
    header->historyFactor = (uint8_t)(second >> 5);
    header->predictorOrder = (uint8_t)(second & 31);
    // The 5-bit order is at most 31, so the 32-entry array cannot overflow; entries from
    // predictorOrder on stay unset.
    for (uint32_t k = 0; k < header->predictorOrder; k++)
        header->coefficients[k] = (int16_t)ReadBits(reader, 16);
}

} // namespace

void ReadPayloadHeaders(BitReader *reader, uint32_t channels, uint32_t *mixShift,
                        int32_t *mixWeight, ChannelHeader *headers) {
    *mixShift = ReadBits(reader, 8);
    *mixWeight = (int8_t)ReadBits(reader, 8);
    for (uint32_t ch = 0; ch < channels; ch++)
        ReadChannelHeader(reader, &headers[ch]);
}

RiceParams ChannelRiceParams(const AlacConfig *config, uint32_t historyFactor) {
    RiceParams params;
    params.initialHistory = config->riceInitialHistory;
    // The factor counts quarters: 4 keeps riceMultiplier as it is, 2 halves it, and the fraction
    // is dropped.
    params.historyMultiplier = (historyFactor * config->riceMultiplier) >> 2;
    params.kLimit = config->riceKLimit;
    // The & 31 keeps the shift defined for any cookie byte; kLimit itself is passed on unmasked. A
    // limit of 14 gives 16383.
    params.kMask = (1u << (config->riceKLimit & 31)) - 1;
    return params;
}
