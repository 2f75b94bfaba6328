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

// Scales by 2^(bits-1) and writes bytes little-endian bytes at out. False
// when exact is asked and the value is not an integer in range.
template <uint32_t Bytes> size_t Convert(uint8_t *data, size_t count, bool exact) {
    const double scale = static_cast<double>(1ull << (Bytes * 8 - 1));
    const double low = -scale, high = scale - 1;
    for (size_t i = 0; i < count; ++i) {
        float x;
        memcpy(&x, data + i * 4, 4);
        double y = static_cast<double>(x) * scale; // exact: a power of two
        if (exact) {
            if (!(y >= low && y <= high) || y != floor(y)) return i;
        } else {
            y = isnan(y) ? 0 : nearbyint(y);
            y = y < low ? low : (y > high ? high : y);
        }
        const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(y));
        uint8_t *out = data + i * Bytes; // never ahead of the float still to be read
        for (uint32_t b = 0; b < Bytes; ++b)
            out[b] = static_cast<uint8_t>(v >> (8 * b));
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
