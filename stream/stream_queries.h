/*
 * Answers the host's queries from the stream's state, which only AlacSetPosition changes.
 */
#pragma once

#include "stream/alac_stream.h"

#include <stdint.h>

uint64_t AlacGetLength(AlacStream *stream, uint32_t mode);
void AlacGetInfo(AlacStream *stream, void *info);
uint32_t AlacCanSetPosition(AlacStream *stream, uint64_t position, uint32_t mode);
/* Drops pending PCM even on failure (all ones); success returns the holding packet's start, at or
   before position. */
uint64_t AlacSetPosition(AlacStream *stream, uint64_t position, uint32_t mode);
uint32_t AlacGetAttribute(AlacStream *stream, uint32_t attribute, float *value, uint32_t size);
