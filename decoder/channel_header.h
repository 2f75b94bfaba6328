// The per-channel header of a compressed payload and the entropy decoder's
// parameters that follow from it.
#pragma once

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "decoder/rice_step.h"

#include <stdint.h>

struct ChannelHeader {
    uint8_t mode;             // 0: one pass; 1..15: running-sum pass first
    uint8_t denominatorShift; // 0..15
    uint8_t historyFactor;    // 0..7
    uint8_t predictorOrder;   // 0..31
    int16_t coefficients[32]; // first predictorOrder entries read from the stream
};

// The fields that open a payload: the mix shift and weight, then the headers
// of its channels (1 or 2). The packet buffer's spare bytes cover the longest
// headers (see kPacketSpareBytes), so they are read without end tests.
void ReadPayloadHeaders(BitReader *reader, uint32_t channels, uint32_t *mixShift,
                        int32_t *mixWeight, ChannelHeader *headers);

// The entropy decoder's parameters for a channel of the given history factor.
RiceParams ChannelRiceParams(const AlacConfig *config, uint32_t historyFactor);
