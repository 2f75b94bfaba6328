#include "tools/sample_format.h"

#include <math.h>
#include <string.h>

namespace {

const struct {
    const char *name;
    SampleFormat format;
} kNames[] = {{"default", SampleFormat::Default},
              {"s16", SampleFormat::S16},
              {"s24", SampleFormat::S24},
              {"s32", SampleFormat::S32},
              {"f32", SampleFormat::F32}};

// Scales by 2^(bits-1) and writes Bytes little-endian bytes per sample from
// the front. Scaling a float by a power of two is exact (the values stay far
// from the float's limits), so a value is exact when the scaled float is an
// integer in range: it survives the trip through int32_t unchanged.
template <uint32_t Bytes> size_t Convert(uint8_t *data, size_t count, bool exact) {
    const float scale = static_cast<float>(1ull << (Bytes * 8 - 1));
    const int64_t low = -static_cast<int64_t>(1ull << (Bytes * 8 - 1)), high = -low - 1;
    for (size_t i = 0; i < count; ++i) {
        float x;
        memcpy(&x, data + i * 4, 4);
        const float y = x * scale;
        int32_t v;
        if (exact) {
            if (!(y >= -scale && y < scale)) return i; // also NaN
            v = static_cast<int32_t>(y);
            if (static_cast<float>(v) != y) return i;
        } else {
            const int64_t r = y != y ? 0 : y >= scale ? high : (y >= -scale ? llrintf(y) : low);
            v = static_cast<int32_t>(r > high ? high : (r < low ? low : r));
        }
        // In place: out never reaches past the float just read.
        uint8_t *out = data + i * Bytes;
        if (Bytes == 4 || Bytes == 3) {
            const uint32_t u = static_cast<uint32_t>(v);
            uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                                static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
            memcpy(out, bytes, Bytes);
        } else {
            const uint16_t u = static_cast<uint16_t>(v);
            uint8_t bytes[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
            memcpy(out, bytes, 2);
        }
    }
    return count;
}

} // namespace

const char *SampleFormatName(SampleFormat format) {
    for (const auto &entry : kNames)
        if (entry.format == format) return entry.name;
    return "default";
}

bool ParseSampleFormat(const char *text, SampleFormat &format) {
    for (const auto &entry : kNames) {
        if (strcmp(text, entry.name) == 0) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

SampleFormat DefaultSampleFormat(uint32_t sourceBits) {
    if (sourceBits <= 16) return SampleFormat::S16;
    if (sourceBits <= 24) return SampleFormat::S24;
    return SampleFormat::S32;
}

uint32_t SampleFormatBytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::S16:
        return 2;
    case SampleFormat::S24:
        return 3;
    case SampleFormat::S32:
    case SampleFormat::F32:
        return 4;
    case SampleFormat::Default:
        break;
    }
    return 0;
}

size_t ConvertFloatSamples(uint8_t *data, size_t count, SampleFormat format, bool exact) {
    switch (format) {
    case SampleFormat::S16:
        return Convert<2>(data, count, exact);
    case SampleFormat::S24:
        return Convert<3>(data, count, exact);
    case SampleFormat::S32:
        return Convert<4>(data, count, exact);
    case SampleFormat::F32:
    case SampleFormat::Default:
        break;
    }
    return count;
}
