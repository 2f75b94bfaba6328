#include "tools/output/sample_format.h"

#include <math.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
// the front, samples first .. count - 1. Scaling a float by a power of two is
// exact (the values stay far from the float's limits), so a value is exact
// when the scaled float is an integer in range: it survives the trip through
// int32_t unchanged.
template <uint32_t Bytes> size_t Convert(uint8_t *data, size_t first, size_t count, bool exact) {
    const float scale = static_cast<float>(1ull << (Bytes * 8 - 1));
    const int64_t low = -static_cast<int64_t>(1ull << (Bytes * 8 - 1)), high = -low - 1;
    for (size_t i = first; i < count; ++i) {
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

#if defined(__x86_64__) || defined(__i386__)
// The vector forms check a whole block before they store any of it: a block
// with a value that does not convert is left to the portable loop, which
// converts the samples before that value and returns its index, so the index,
// the bytes before it and the float left in its place are the portable loop's.
//
// The check of a lane, for y = x x 2^(bits-1): v = y truncated to int32
// (0x80000000 for NaN and anything outside int32) must give y back as a float,
// which fails every y that is not an integer, NaN and whatever lies outside
// int32; and v + 2^(bits-1) must fit in bits bits (unsigned), which fails the
// integers outside the format's range. Together: y in [-2^(bits-1),
// 2^(bits-1)) and an integer, the portable loop's test.
//
// Stores in place: block i (samples i .. i + n - 1, floats at 4i .. 4i + 4n)
// writes its Bytes x n bytes at Bytes x i, by stores that may run up to
// 4n - Bytes x n bytes further (garbage that the next block overwrites); they
// end at Bytes x i + 4n <= 4i + 4n, inside the block's own floats, already
// loaded, so no float still to be read is touched.

// Four samples: a lane's bad bits are nonzero where it does not convert.
template <uint32_t Bytes>
__attribute__((target("sse4.1"))) inline __m128i CheckFour(__m128 x, __m128 scale, __m128i *v) {
    const __m128 y = _mm_mul_ps(x, scale);
    *v = _mm_cvttps_epi32(y);
    __m128i bad = _mm_castps_si128(_mm_cmpneq_ps(_mm_cvtepi32_ps(*v), y));
    if constexpr (Bytes < 4) {
        const __m128i half = _mm_set1_epi32(1 << (Bytes * 8 - 1));
        bad = _mm_or_si128(bad, _mm_srli_epi32(_mm_add_epi32(*v, half), Bytes * 8));
    }
    return bad;
}

template <uint32_t Bytes>
__attribute__((target("sse4.1"))) size_t ConvertSse41(uint8_t *data, size_t count) {
    const __m128 scale = _mm_set1_ps(static_cast<float>(1ull << (Bytes * 8 - 1)));
    // The low three bytes of each lane, packed into the low 12 bytes.
    const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v;
        const __m128i bad = CheckFour<Bytes>(
            _mm_loadu_ps(reinterpret_cast<const float *>(data + i * 4)), scale, &v);
        if (!_mm_testz_si128(bad, bad)) break;
        uint8_t *out = data + i * Bytes;
        if (Bytes == 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        else if (Bytes == 3)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(v, pack3));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(v, v));
    }
    return Convert<Bytes>(data, i, count, true);
}

// Eight samples.
template <uint32_t Bytes>
__attribute__((target("avx2"))) inline __m256i CheckEight(__m256 x, __m256 scale, __m256i *v) {
    const __m256 y = _mm256_mul_ps(x, scale);
    *v = _mm256_cvttps_epi32(y);
    __m256i bad = _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(*v), y, _CMP_NEQ_UQ));
    if constexpr (Bytes < 4) {
        const __m256i half = _mm256_set1_epi32(1 << (Bytes * 8 - 1));
        bad = _mm256_or_si256(bad, _mm256_srli_epi32(_mm256_add_epi32(*v, half), Bytes * 8));
    }
    return bad;
}

template <uint32_t Bytes>
__attribute__((target("avx2"))) inline void StoreEight(uint8_t *out, __m256i v) {
    if (Bytes == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
    } else if (Bytes == 3) {
        // Each half's low three bytes a lane into its low 12 bytes, then the
        // two twelves side by side: 24 bytes (the last 8 of the store are
        // garbage).
        const __m256i pack3 =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack3), join));
    } else {
        // Both halves' four shorts, then the two 64-bit words side by side.
        const __m256i shorts = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(shorts));
    }
}

template <uint32_t Bytes>
__attribute__((target("avx2"))) size_t ConvertAvx2(uint8_t *data, size_t count) {
    const __m256 scale = _mm256_set1_ps(static_cast<float>(1ull << (Bytes * 8 - 1)));
    size_t i = 0;
    // Sixteen samples a pass, one test for both blocks; a pass with a value
    // that does not convert goes to the eight-sample loop, which stops at its
    // block.
    for (; i + 16 <= count; i += 16) {
        const float *in = reinterpret_cast<const float *>(data + i * 4);
        __m256i a, b;
        const __m256i badA = CheckEight<Bytes>(_mm256_loadu_ps(in), scale, &a);
        const __m256i badB = CheckEight<Bytes>(_mm256_loadu_ps(in + 8), scale, &b);
        const __m256i bad = _mm256_or_si256(badA, badB);
        if (!_mm256_testz_si256(bad, bad)) break;
        StoreEight<Bytes>(data + i * Bytes, a);
        StoreEight<Bytes>(data + (i + 8) * Bytes, b);
    }
    for (; i + 8 <= count; i += 8) {
        __m256i v;
        const __m256i bad = CheckEight<Bytes>(
            _mm256_loadu_ps(reinterpret_cast<const float *>(data + i * 4)), scale, &v);
        if (!_mm256_testz_si256(bad, bad)) break;
        StoreEight<Bytes>(data + i * Bytes, v);
    }
    return Convert<Bytes>(data, i, count, true);
}
#endif

template <uint32_t Bytes>
size_t ConvertWith(ConversionUnits units, uint8_t *data, size_t count, bool exact) {
#if defined(__x86_64__) || defined(__i386__)
    if (exact && units == ConversionUnits::Avx2) return ConvertAvx2<Bytes>(data, count);
    if (exact && units == ConversionUnits::Sse41) return ConvertSse41<Bytes>(data, count);
#else
    (void)units;
#endif
    return Convert<Bytes>(data, 0, count, exact);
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

ConversionUnits DetectConversionUnits() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ConversionUnits::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return ConversionUnits::Sse41;
#endif
    return ConversionUnits::Portable;
}

size_t ConvertFloatSamplesWith(ConversionUnits units, uint8_t *data, size_t count,
                               SampleFormat format, bool exact) {
    switch (format) {
    case SampleFormat::S16:
        return ConvertWith<2>(units, data, count, exact);
    case SampleFormat::S24:
        return ConvertWith<3>(units, data, count, exact);
    case SampleFormat::S32:
        return ConvertWith<4>(units, data, count, exact);
    case SampleFormat::F32:
    case SampleFormat::Default:
        break;
    }
    return count;
}

size_t ConvertFloatSamples(uint8_t *data, size_t count, SampleFormat format, bool exact) {
    // Asked once: the threads of a split read all convert.
    static const ConversionUnits units = DetectConversionUnits();
    return ConvertFloatSamplesWith(units, data, count, format, exact);
}
