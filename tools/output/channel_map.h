// The stream's channel order, and the order of the WAV channel masks.
//
// The plug-in delivers 6 and 8 channels already in the host's order, which is
// the masks' order; 1 to 5 and 7 channels come in the order the packets hold
// them, centre first:
//   3  C L R                 ->  FL FR FC
//   4  C L R Cs              ->  FL FR FC BC
//   5  C L R Ls Rs           ->  FL FR FC BL BR
//   7  C L R Ls Rs Cs LFE    ->  FL FR FC LFE BL BR BC
// Everything the tool writes, WAV or raw, is in the masks' order.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Output channel k of a frame takes stream channel order[k]; null when the
// stream's order already is the mask's (1, 2, 6 and 8 channels).
const uint8_t *WavOrderFromStream(uint32_t channels);

// Puts frames whole frames of interleaved samples (bytesPerSample 2 or 4,
// channels 1 to 8) from the stream's order into the mask's order, in place.
// Does nothing for the counts that need nothing.
void MapToWavOrder(uint8_t *data, size_t frames, uint32_t channels, uint32_t bytesPerSample);
