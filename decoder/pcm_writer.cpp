// The PCM writers: one loop per combination of output type, unmixing and low
// bits, and vector loops for float output and the common 16-bit cases, which
// leave the last frames (fewer than a vector's) to the plain loops.
#include "decoder/pcm_writer.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// The pair's two channels from its mixed ones: x = u + v - ((v x weight) >>
// shift) and y = x - v, in wrapping 32-bit arithmetic with an arithmetic
// shift (shift 0..31).
inline void Unmix(uint32_t u, uint32_t v, int32_t weight, uint32_t shift, uint32_t *x,
                  uint32_t *y) {
    const int32_t weighted = (int32_t)(v * (uint32_t)weight) >> shift;
    *x = u + v - (uint32_t)weighted;
    *y = *x - v;
}

inline int16_t ToShort(int32_t z, uint32_t shortShift) {
    // (z << 16) >> d in 64 bits: z >> (d - 16) for d >= 16, z << (16 - d) below.
    return (int16_t)(((int64_t)z * 65536) >> shortShift);
}

inline float ToFloat(int32_t z, float scale) {
    return (float)z * scale;
}

template <bool Float>
inline void Store(void *output, size_t index, int32_t z, const OutputFormat &f) {
    if (Float)
        static_cast<float *>(output)[index] = ToFloat(z, f.scale);
    else
        static_cast<int16_t *>(output)[index] = ToShort(z, f.shortShift);
}

// One channel of an element into the interleaved output at channel index c,
// frames first .. count - 1.
template <bool Float, bool LowBits>
void WriteSingle(const AlacDecoder *decoder, void *output, uint32_t c, uint32_t first,
                 uint32_t count, uint32_t lowShift, const OutputFormat &f) {
    const int32_t *u = decoder->bufferU;
    const uint16_t *low = decoder->lowBitsBuffer;
    size_t index = (size_t)first * f.stride + c;
    for (uint32_t i = first; i < count; i++, index += f.stride) {
        int32_t x = u[i];
        if (LowBits) x = (int32_t)(((uint32_t)x << lowShift) | low[i]);
        Store<Float>(output, index, x, f);
    }
}

// Both channels of a pair, unmixed, at channel indices c and c + 1, frames
// first .. count - 1.
template <bool Float, bool Unmixed, bool LowBits>
void WritePair(const AlacDecoder *decoder, void *output, uint32_t c, uint32_t first, uint32_t count,
               uint32_t lowShift, uint32_t mixShift, int32_t mixWeight, const OutputFormat &f) {
    const int32_t *uBuffer = decoder->bufferU;
    const int32_t *vBuffer = decoder->bufferV;
    const uint16_t *low = decoder->lowBitsBuffer;
    const uint32_t mixShiftBits = mixShift & 31;
    size_t index = (size_t)first * f.stride + c;
    for (uint32_t i = first; i < count; i++, index += f.stride) {
        uint32_t x = (uint32_t)uBuffer[i];
        uint32_t y = (uint32_t)vBuffer[i];
        if (Unmixed) Unmix(x, y, mixWeight, mixShiftBits, &x, &y);
        if (LowBits) {
            x = (x << lowShift) | low[2 * i];
            y = (y << lowShift) | low[2 * i + 1];
        }
        Store<Float>(output, index, (int32_t)x, f);
        Store<Float>(output, index + 1, (int32_t)y, f);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Unmix on four frames: weight in every lane, shift as a shift count.
__attribute__((target("sse4.1"))) inline void UnmixLanes(__m128i u, __m128i v, __m128i weight,
                                                         __m128i shift, __m128i *x, __m128i *y) {
    const __m128i weighted = _mm_sra_epi32(_mm_mullo_epi32(v, weight), shift);
    *x = _mm_sub_epi32(_mm_add_epi32(u, v), weighted);
    *y = _mm_sub_epi32(*x, v);
}

// A stereo pair into 16-bit stereo output (stride 2, channels 0 and 1) with
// sampleBits 16 or more, four frames at a time: the same values as WritePair,
// the conversion being an arithmetic shift by sampleBits - 16 that keeps the
// low 16 bits. Returns the frames written, count rounded down to 4.
template <bool Unmixed, bool LowBits>
__attribute__((target("sse4.1"))) uint32_t
WriteStereo16Vector(const AlacDecoder *decoder, int16_t *out, uint32_t count, uint32_t lowShift,
                    uint32_t mixShift, int32_t mixWeight, uint32_t down) {
    const int32_t *uBuffer = decoder->bufferU;
    const int32_t *vBuffer = decoder->bufferV;
    const uint16_t *low = decoder->lowBitsBuffer;
    const __m128i weight = _mm_set1_epi32(mixWeight);
    const __m128i mixCount = _mm_cvtsi32_si128((int32_t)(mixShift & 31));
    const __m128i lowCount = _mm_cvtsi32_si128((int32_t)lowShift);
    const __m128i downCount = _mm_cvtsi32_si128((int32_t)down);
    const __m128i lowHalf = _mm_set1_epi32(0xffff);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i x = _mm_loadu_si128((const __m128i *)(uBuffer + i));
        __m128i y = _mm_loadu_si128((const __m128i *)(vBuffer + i));
        if (Unmixed) UnmixLanes(x, y, weight, mixCount, &x, &y);
        if (LowBits) {
            // Entries 2i and 2i + 1 side by side: one 32-bit lane per frame.
            const __m128i bits = _mm_loadu_si128((const __m128i *)(low + 2 * i));
            x = _mm_or_si128(_mm_sll_epi32(x, lowCount), _mm_and_si128(bits, lowHalf));
            y = _mm_or_si128(_mm_sll_epi32(y, lowCount), _mm_srli_epi32(bits, 16));
        }
        x = _mm_sra_epi32(x, downCount);
        y = _mm_sra_epi32(y, downCount);
        const __m128i frames = _mm_or_si128(_mm_and_si128(x, lowHalf), _mm_slli_epi32(y, 16));
        _mm_storeu_si128((__m128i *)(out + 2 * i), frames);
    }
    return i;
}

// The frames written by the vector loop for a stereo pair, 0 when it does
// not apply (audio below 16 bits, no vector units).
template <AlacVectorUnits Units>
uint32_t WriteStereo16(const AlacDecoder *decoder, void *output, uint32_t count, uint32_t lowShift,
                       uint32_t mixShift, int32_t mixWeight, uint32_t sampleBits) {
    if (sampleBits < 16 || Units == VectorUnitsNone) return 0;
    int16_t *out = static_cast<int16_t *>(output);
    const uint32_t down = sampleBits - 16;
    if (mixWeight != 0) {
        if (lowShift != 0)
            return WriteStereo16Vector<true, true>(decoder, out, count, lowShift, mixShift,
                                                   mixWeight, down);
        return WriteStereo16Vector<true, false>(decoder, out, count, 0, mixShift, mixWeight, down);
    }
    if (lowShift != 0)
        return WriteStereo16Vector<false, true>(decoder, out, count, lowShift, 0, 0, down);
    return WriteStereo16Vector<false, false>(decoder, out, count, 0, 0, 0, down);
}

// One channel (Pair false) or a pair's two channels into 16-bit output of any
// stride at channel c, eight or four frames at a time, for audio whose low
// bits do not reach the output: each sample is an arithmetic shift by down
// that keeps the low 16 bits, the same values as WriteSingle and WritePair.
// Returns the frames written.
template <bool Pair, bool Unmixed>
__attribute__((target("sse4.1"))) uint32_t
WriteShortsVector(const AlacDecoder *decoder, int16_t *out, uint32_t c, uint32_t stride,
                  uint32_t count, uint32_t mixShift, int32_t mixWeight, uint32_t down) {
    const int32_t *uBuffer = decoder->bufferU;
    const int32_t *vBuffer = decoder->bufferV;
    const __m128i weight = _mm_set1_epi32(mixWeight);
    const __m128i mixCount = _mm_cvtsi32_si128((int32_t)(mixShift & 31));
    const __m128i downCount = _mm_cvtsi32_si128((int32_t)down);
    int16_t *at = out + c;
    const size_t step = stride;
    uint32_t i = 0;
    if (!Pair) {
        // Eight samples a pass; each output is the low 16-bit word of its lane.
        for (; i + 8 <= count; i += 8, at += 8 * step) {
            const __m128i a =
                _mm_sra_epi32(_mm_loadu_si128((const __m128i *)(uBuffer + i)), downCount);
            const __m128i b =
                _mm_sra_epi32(_mm_loadu_si128((const __m128i *)(uBuffer + i + 4)), downCount);
            at[0] = (int16_t)_mm_extract_epi16(a, 0);
            at[step] = (int16_t)_mm_extract_epi16(a, 2);
            at[2 * step] = (int16_t)_mm_extract_epi16(a, 4);
            at[3 * step] = (int16_t)_mm_extract_epi16(a, 6);
            at[4 * step] = (int16_t)_mm_extract_epi16(b, 0);
            at[5 * step] = (int16_t)_mm_extract_epi16(b, 2);
            at[6 * step] = (int16_t)_mm_extract_epi16(b, 4);
            at[7 * step] = (int16_t)_mm_extract_epi16(b, 6);
        }
        return i;
    }
    for (; i + 4 <= count; i += 4, at += 4 * step) {
        __m128i x = _mm_loadu_si128((const __m128i *)(uBuffer + i));
        __m128i y = _mm_loadu_si128((const __m128i *)(vBuffer + i));
        if (Unmixed) UnmixLanes(x, y, weight, mixCount, &x, &y);
        x = _mm_sra_epi32(x, downCount);
        y = _mm_sra_epi32(y, downCount);
        // x's low word and y's low word above it in every lane.
        const __m128i frames = _mm_blend_epi16(x, _mm_slli_epi32(y, 16), 0xaa);
        const int32_t f0 = _mm_cvtsi128_si32(frames);
        const int32_t f1 = _mm_extract_epi32(frames, 1);
        const int32_t f2 = _mm_extract_epi32(frames, 2);
        const int32_t f3 = _mm_extract_epi32(frames, 3);
        memcpy(at, &f0, 4);
        memcpy(at + step, &f1, 4);
        memcpy(at + 2 * step, &f2, 4);
        memcpy(at + 3 * step, &f3, 4);
    }
    return i;
}

// The frames written by the strided vector loop: 16-bit output of
// sampleBits 16 or more without low bits (lowShift 0 here); 0 when it does
// not apply.
template <AlacVectorUnits Units>
uint32_t WriteShorts(const AlacDecoder *decoder, void *output, uint32_t c, uint32_t stride,
                     uint32_t channels, uint32_t count, uint32_t mixShift, int32_t mixWeight,
                     uint32_t sampleBits) {
    if (sampleBits < 16 || Units == VectorUnitsNone) return 0;
    int16_t *out = static_cast<int16_t *>(output);
    const uint32_t down = sampleBits - 16;
    if (channels == 1)
        return WriteShortsVector<false, false>(decoder, out, c, stride, count, 0, 0, down);
    if (mixWeight != 0)
        return WriteShortsVector<true, true>(decoder, out, c, stride, count, mixShift, mixWeight,
                                             down);
    return WriteShortsVector<true, false>(decoder, out, c, stride, count, 0, 0, down);
}

// One channel (Pair false) or a pair's two channels into float output of any
// stride at channel c, four frames at a time: the unmixing and the low bits
// as WriteSingle and WritePair, then each value converted to the nearest
// float (cvtdq2ps rounds as the conversion of the plain loop does, to the
// nearest under the default rounding mode) and multiplied by scale: the same
// bits. A pair's frame is one 8-byte store (16 bytes for two frames of a
// stereo stream), a single channel's sample one 4-byte store. Returns the
// frames written.
template <bool Pair, bool Unmixed, bool LowBits>
__attribute__((target("sse4.1"))) uint32_t
WriteFloatsVector(const AlacDecoder *decoder, float *out, uint32_t c, uint32_t stride,
                  uint32_t count, uint32_t lowShift, uint32_t mixShift, int32_t mixWeight,
                  float scaleValue) {
    const int32_t *uBuffer = decoder->bufferU;
    const int32_t *vBuffer = decoder->bufferV;
    const uint16_t *low = decoder->lowBitsBuffer;
    const __m128i weight = _mm_set1_epi32(mixWeight);
    const __m128i mixCount = _mm_cvtsi32_si128((int32_t)(mixShift & 31));
    const __m128i lowCount = _mm_cvtsi32_si128((int32_t)lowShift);
    const __m128i lowHalf = _mm_set1_epi32(0xffff);
    const __m128 scale = _mm_set1_ps(scaleValue);
    float *at = out + c;
    const size_t step = stride;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4, at += 4 * step) {
        __m128i x = _mm_loadu_si128((const __m128i *)(uBuffer + i));
        if (!Pair) {
            if (LowBits) {
                const __m128i bits =
                    _mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i *)(low + i)));
                x = _mm_or_si128(_mm_sll_epi32(x, lowCount), bits);
            }
            const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(x), scale);
            if (step == 1) {
                _mm_storeu_ps(at, f);
            } else {
                _mm_store_ss(at, f);
                _mm_store_ss(at + step, _mm_shuffle_ps(f, f, 1));
                _mm_store_ss(at + 2 * step, _mm_movehl_ps(f, f));
                _mm_store_ss(at + 3 * step, _mm_shuffle_ps(f, f, 3));
            }
            continue;
        }
        __m128i y = _mm_loadu_si128((const __m128i *)(vBuffer + i));
        if (Unmixed) UnmixLanes(x, y, weight, mixCount, &x, &y);
        if (LowBits) {
            // Entries 2i and 2i + 1 side by side: one 32-bit lane per frame.
            const __m128i bits = _mm_loadu_si128((const __m128i *)(low + 2 * i));
            x = _mm_or_si128(_mm_sll_epi32(x, lowCount), _mm_and_si128(bits, lowHalf));
            y = _mm_or_si128(_mm_sll_epi32(y, lowCount), _mm_srli_epi32(bits, 16));
        }
        const __m128 fx = _mm_mul_ps(_mm_cvtepi32_ps(x), scale);
        const __m128 fy = _mm_mul_ps(_mm_cvtepi32_ps(y), scale);
        const __m128 first = _mm_unpacklo_ps(fx, fy); // frames i and i + 1
        const __m128 second = _mm_unpackhi_ps(fx, fy);
        if (step == 2) {
            _mm_storeu_ps(at, first);
            _mm_storeu_ps(at + 4, second);
        } else {
            _mm_storel_pi((__m64 *)at, first);
            _mm_storeh_pi((__m64 *)(at + step), first);
            _mm_storel_pi((__m64 *)(at + 2 * step), second);
            _mm_storeh_pi((__m64 *)(at + 3 * step), second);
        }
    }
    return i;
}

// A float's bits, as _mm_extract_ps gives them, stored at p (one extractps).
inline void StoreLane(float *p, int bits) {
    memcpy(p, &bits, 4);
}

// The same as WriteFloatsVector eight frames at a time, in 256-bit registers.
// The unpacks work within each 128-bit half, so frames 0, 1 | 4, 5 come out
// of one and 2, 3 | 6, 7 of the other; the stereo stores put the halves back
// in order. Returns the frames written, count rounded down to 8.
template <bool Pair, bool Unmixed, bool LowBits>
__attribute__((target("avx2"))) uint32_t
WriteFloatsAvx2(const AlacDecoder *decoder, float *out, uint32_t c, uint32_t stride, uint32_t count,
                uint32_t lowShift, uint32_t mixShift, int32_t mixWeight, float scaleValue) {
    const int32_t *uBuffer = decoder->bufferU;
    const int32_t *vBuffer = decoder->bufferV;
    const uint16_t *low = decoder->lowBitsBuffer;
    const __m256i weight = _mm256_set1_epi32(mixWeight);
    const __m128i mixCount = _mm_cvtsi32_si128((int32_t)(mixShift & 31));
    const __m128i lowCount = _mm_cvtsi32_si128((int32_t)lowShift);
    const __m256i lowHalf = _mm256_set1_epi32(0xffff);
    const __m256 scale = _mm256_set1_ps(scaleValue);
    float *at = out + c;
    const size_t step = stride;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8, at += 8 * step) {
        __m256i x = _mm256_loadu_si256((const __m256i *)(uBuffer + i));
        if (!Pair) {
            if (LowBits) {
                const __m256i bits =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(low + i)));
                x = _mm256_or_si256(_mm256_sll_epi32(x, lowCount), bits);
            }
            const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(x), scale);
            if (step == 1) {
                _mm256_storeu_ps(at, f);
                continue;
            }
            const __m128 a = _mm256_castps256_ps128(f);
            const __m128 b = _mm256_extractf128_ps(f, 1);
            _mm_store_ss(at, a);
            StoreLane(at + step, _mm_extract_ps(a, 1));
            StoreLane(at + 2 * step, _mm_extract_ps(a, 2));
            StoreLane(at + 3 * step, _mm_extract_ps(a, 3));
            _mm_store_ss(at + 4 * step, b);
            StoreLane(at + 5 * step, _mm_extract_ps(b, 1));
            StoreLane(at + 6 * step, _mm_extract_ps(b, 2));
            StoreLane(at + 7 * step, _mm_extract_ps(b, 3));
            continue;
        }
        __m256i y = _mm256_loadu_si256((const __m256i *)(vBuffer + i));
        if (Unmixed) {
            const __m256i weighted = _mm256_sra_epi32(_mm256_mullo_epi32(y, weight), mixCount);
            x = _mm256_sub_epi32(_mm256_add_epi32(x, y), weighted);
            y = _mm256_sub_epi32(x, y);
        }
        if (LowBits) {
            // Entries 2i and 2i + 1 side by side: one 32-bit lane per frame.
            const __m256i bits = _mm256_loadu_si256((const __m256i *)(low + 2 * i));
            x = _mm256_or_si256(_mm256_sll_epi32(x, lowCount), _mm256_and_si256(bits, lowHalf));
            y = _mm256_or_si256(_mm256_sll_epi32(y, lowCount), _mm256_srli_epi32(bits, 16));
        }
        const __m256 fx = _mm256_mul_ps(_mm256_cvtepi32_ps(x), scale);
        const __m256 fy = _mm256_mul_ps(_mm256_cvtepi32_ps(y), scale);
        const __m256 even = _mm256_unpacklo_ps(fx, fy); // frames 0, 1 | 4, 5
        const __m256 odd = _mm256_unpackhi_ps(fx, fy);  // frames 2, 3 | 6, 7
        if (step == 2) {
            _mm256_storeu_ps(at, _mm256_permute2f128_ps(even, odd, 0x20));
            _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(even, odd, 0x31));
            continue;
        }
        const __m128 f01 = _mm256_castps256_ps128(even), f23 = _mm256_castps256_ps128(odd);
        const __m128 f45 = _mm256_extractf128_ps(even, 1), f67 = _mm256_extractf128_ps(odd, 1);
        _mm_storel_pi((__m64 *)at, f01);
        _mm_storeh_pi((__m64 *)(at + step), f01);
        _mm_storel_pi((__m64 *)(at + 2 * step), f23);
        _mm_storeh_pi((__m64 *)(at + 3 * step), f23);
        _mm_storel_pi((__m64 *)(at + 4 * step), f45);
        _mm_storeh_pi((__m64 *)(at + 5 * step), f45);
        _mm_storel_pi((__m64 *)(at + 6 * step), f67);
        _mm_storeh_pi((__m64 *)(at + 7 * step), f67);
    }
    return i;
}

template <AlacVectorUnits Units, bool Pair, bool Unmixed, bool LowBits>
uint32_t WriteFloatsWith(const AlacDecoder *decoder, float *out, uint32_t c, uint32_t stride,
                         uint32_t count, uint32_t lowShift, uint32_t mixShift, int32_t mixWeight,
                         float scale) {
    if (Units == VectorUnitsAvx2)
        return WriteFloatsAvx2<Pair, Unmixed, LowBits>(decoder, out, c, stride, count, lowShift,
                                                       mixShift, mixWeight, scale);
    return WriteFloatsVector<Pair, Unmixed, LowBits>(decoder, out, c, stride, count, lowShift,
                                                     mixShift, mixWeight, scale);
}

// The frames written by the float vector loops; 0 without vector units.
template <AlacVectorUnits Units>
uint32_t WriteFloats(const AlacDecoder *decoder, void *output, uint32_t c, uint32_t stride,
                     uint32_t channels, uint32_t count, uint32_t lowShift, uint32_t mixShift,
                     int32_t mixWeight, float scale) {
    if (Units == VectorUnitsNone) return 0;
    float *out = static_cast<float *>(output);
    const bool low = lowShift != 0;
    if (channels == 1) {
        if (low)
            return WriteFloatsWith<Units, false, false, true>(decoder, out, c, stride, count,
                                                              lowShift, 0, 0, scale);
        return WriteFloatsWith<Units, false, false, false>(decoder, out, c, stride, count, 0, 0, 0,
                                                           scale);
    }
    if (mixWeight != 0) {
        if (low)
            return WriteFloatsWith<Units, true, true, true>(decoder, out, c, stride, count,
                                                            lowShift, mixShift, mixWeight, scale);
        return WriteFloatsWith<Units, true, true, false>(decoder, out, c, stride, count, 0,
                                                         mixShift, mixWeight, scale);
    }
    if (low)
        return WriteFloatsWith<Units, true, false, true>(decoder, out, c, stride, count, lowShift,
                                                         0, 0, scale);
    return WriteFloatsWith<Units, true, false, false>(decoder, out, c, stride, count, 0, 0, 0,
                                                      scale);
}
#else
template <AlacVectorUnits>
uint32_t WriteStereo16(const AlacDecoder *, void *, uint32_t, uint32_t, uint32_t, int32_t,
                       uint32_t) {
    return 0;
}
template <AlacVectorUnits>
uint32_t WriteShorts(const AlacDecoder *, void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                     int32_t, uint32_t) {
    return 0;
}
template <AlacVectorUnits>
uint32_t WriteFloats(const AlacDecoder *, void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, int32_t, float) {
    return 0;
}
#endif

template <bool Float, AlacVectorUnits Units>
void WriteElementAs(const AlacDecoder *decoder, void *output, uint32_t c, uint32_t channels,
                    uint32_t count, uint32_t lowShift, uint32_t mixShift, int32_t mixWeight,
                    const OutputFormat &f) {
    const bool low = lowShift != 0;
    // The usual stereo case has its own vector loop, and so has 16-bit output
    // that the low bits do not reach, and float output; the plain loops write
    // what they leave.
    uint32_t first = 0;
    if (Float)
        first = WriteFloats<Units>(decoder, output, c, f.stride, channels, count, lowShift,
                                   mixShift, mixWeight, f.scale);
    else if (channels == 2 && c == 0 && f.stride == 2)
        first = WriteStereo16<Units>(decoder, output, count, lowShift, mixShift, mixWeight,
                                     f.shortShift);
    else if (!low)
        first = WriteShorts<Units>(decoder, output, c, f.stride, channels, count, mixShift,
                                   mixWeight, f.shortShift);
    if (channels == 1) {
        if (low)
            WriteSingle<Float, true>(decoder, output, c, first, count, lowShift, f);
        else
            WriteSingle<Float, false>(decoder, output, c, first, count, 0, f);
    } else if (mixWeight != 0) {
        if (low)
            WritePair<Float, true, true>(decoder, output, c, first, count, lowShift, mixShift,
                                         mixWeight, f);
        else
            WritePair<Float, true, false>(decoder, output, c, first, count, 0, mixShift, mixWeight,
                                          f);
    } else {
        if (low)
            WritePair<Float, false, true>(decoder, output, c, first, count, lowShift, 0, 0, f);
        else
            WritePair<Float, false, false>(decoder, output, c, first, count, 0, 0, 0, f);
    }
}

} // namespace

ElementWriter ElementWriterFor(AlacVectorUnits units, bool floatOutput) {
    if (floatOutput)
        return FormForUnits<ElementWriter>(units, WriteElementAs<true, VectorUnitsNone>,
                                           WriteElementAs<true, VectorUnitsSse41>,
                                           WriteElementAs<true, VectorUnitsAvx2>);
    return FormForUnits<ElementWriter>(units, WriteElementAs<false, VectorUnitsNone>,
                                       WriteElementAs<false, VectorUnitsSse41>,
                                       WriteElementAs<false, VectorUnitsAvx2>);
}

void ZeroFill(void *output, uint32_t c, uint32_t count, bool floatOutput, const OutputFormat &f) {
    if (c >= f.stride) return;
    size_t sampleSize = floatOutput ? sizeof(float) : sizeof(int16_t);
    uint8_t *bytes = static_cast<uint8_t *>(output);
    size_t frameBytes = (size_t)f.stride * sampleSize;
    size_t runBytes = (size_t)(f.stride - c) * sampleSize;
    for (uint32_t i = 0; i < count; i++)
        memset(bytes + i * frameBytes + c * sampleSize, 0, runBytes);
}
