#pragma once

#include "stream/alac_stream.h"

#include <stdint.h>

uint64_t AlacGetLength(AlacStream *stream, uint32_t mode);
void AlacGetInfo(AlacStream *stream, void *info);
uint32_t AlacCanSetPosition(AlacStream *stream, uint64_t position, uint32_t mode);
uint64_t AlacSetPosition(AlacStream *stream, uint64_t position, uint32_t mode);
uint32_t AlacGetAttribute(AlacStream *stream, uint32_t attribute, float *value, uint32_t size);
// checkOnly: 1 reachable, 0 not, -1 no packet holds the frame. Otherwise the
// first frame of the packet moved to, or -1.
int64_t SeekToFrame(AlacStream *stream, uint64_t frame, int checkOnly);
