// The reorder of 6- and 8-channel frames.
#include "stream/channel_reorder.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

const uint8_t Reorder6[6] = {1, 2, 0, 5, 3, 4};
const uint8_t Reorder8[8] = {3, 4, 0, 7, 5, 6, 1, 2};

namespace {

// Each store is a fixed-size memcpy, since the host's buffer may sit at any
// alignment.
template <typename Sample, uint32_t Channels>
void CopyReordered(uint8_t *out, const Sample *in, uint32_t frames, const uint8_t *order) {
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < Channels; ++k) {
            const Sample value = in[order[k]];
            memcpy(out + k * sizeof(Sample), &value, sizeof(Sample));
        }
        in += Channels;
        out += Channels * sizeof(Sample);
    }
}

template <typename Sample>
void CopyReorderedAny(uint8_t *out, const Sample *in, uint32_t frames, uint32_t channels) {
    if (channels == 6)
        CopyReordered<Sample, 6>(out, in, frames, Reorder6);
    else
        CopyReordered<Sample, 8>(out, in, frames, Reorder8);
}

} // namespace

void CopyReorderedFrames16(uint8_t *out, const uint16_t *in, uint32_t frames, uint32_t channels) {
    CopyReorderedAny(out, in, frames, channels);
}

#if defined(__SSE2__)
// 32-bit frames by float shuffles, which every x86-64 processor has (SSE2);
// the loads and stores cover the frames' own samples only. Reorder6 and
// Reorder8 as lane picks: two frames of 6 are a = in[0..3], b = in[4..7] and
// c = in[8..11], out a1 a2 a0 b1 | a3 b0 b3 c0 | b2 c3 c1 c2 (a last odd
// frame: a and b = in[4..5], out a1 a2 a0 b1 | a3 b0); a frame of 8 is a =
// in[0..3] and b = in[4..7], out a3 b0 a0 b3 | b1 b2 a1 a2.
void CopyReorderedFrames32(uint8_t *out, const uint32_t *in, uint32_t frames, uint32_t channels) {
    if (channels == 6) {
        uint32_t f = 0;
        for (; f + 2 <= frames; f += 2, in += 12, out += 48) {
            const __m128 a = _mm_loadu_ps((const float *)in);
            const __m128 b = _mm_loadu_ps((const float *)(in + 4));
            const __m128 c = _mm_loadu_ps((const float *)(in + 8));
            const __m128 a0b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 0, 0));
            const __m128 a3b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
            const __m128 b3c0 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 0, 3, 3));
            const __m128 b2c3 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(3, 3, 2, 2));
            _mm_storeu_ps((float *)out, _mm_shuffle_ps(a, a0b1, _MM_SHUFFLE(2, 0, 2, 1)));
            _mm_storeu_ps((float *)(out + 16), _mm_shuffle_ps(a3b0, b3c0, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps((float *)(out + 32), _mm_shuffle_ps(b2c3, c, _MM_SHUFFLE(2, 1, 2, 0)));
        }
        if (f < frames) {
            const __m128 a = _mm_loadu_ps((const float *)in);
            const __m128 b = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(in + 4)));
            const __m128 a0b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 0, 0));
            const __m128 a3b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
            _mm_storeu_ps((float *)out, _mm_shuffle_ps(a, a0b1, _MM_SHUFFLE(2, 0, 2, 1)));
            _mm_storel_pi((__m64 *)(out + 16), _mm_shuffle_ps(a3b0, a3b0, _MM_SHUFFLE(2, 0, 2, 0)));
        }
        return;
    }
    for (uint32_t f = 0; f < frames; ++f, in += 8, out += 32) {
        const __m128 a = _mm_loadu_ps((const float *)in);
        const __m128 b = _mm_loadu_ps((const float *)(in + 4));
        const __m128 a3a0b0b3 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 0, 3));
        _mm_storeu_ps((float *)out, _mm_shuffle_ps(a3a0b0b3, a3a0b0b3, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeu_ps((float *)(out + 16), _mm_shuffle_ps(b, a, _MM_SHUFFLE(2, 1, 2, 1)));
    }
}
#else
void CopyReorderedFrames32(uint8_t *out, const uint32_t *in, uint32_t frames, uint32_t channels) {
    CopyReorderedAny(out, in, frames, channels);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// A frame of 8 is one 16-byte load and store. A frame of 6 is 12 bytes, so
// its load takes 4 bytes of the next frame and its store writes 4 bytes of the
// next frame's place, which that frame's store then overwrites; the last frame
// goes through the table, so nothing is read or written past the frames.
__attribute__((target("ssse3"))) void CopyReorderedShorts(uint8_t *out, const uint16_t *in,
                                                          uint32_t frames, uint32_t channels) {
    // Reorder6 and Reorder8 as byte indices (the two bytes of each sample);
    // the last 4 bytes of a frame of 6 keep the next frame's place as it is.
    static const uint8_t kBytes6[16] = {2, 3, 4, 5, 0, 1, 10, 11, 6, 7, 8, 9, 12, 13, 14, 15};
    static const uint8_t kBytes8[16] = {6, 7, 8, 9, 0, 1, 14, 15, 10, 11, 12, 13, 2, 3, 4, 5};
    const __m128i shuffle = _mm_loadu_si128((const __m128i *)(channels == 6 ? kBytes6 : kBytes8));
    const uint32_t shuffled = channels == 6 ? (frames > 0 ? frames - 1 : 0) : frames;
    for (uint32_t f = 0; f < shuffled; ++f) {
        const __m128i frame = _mm_loadu_si128((const __m128i *)in);
        _mm_storeu_si128((__m128i *)out, _mm_shuffle_epi8(frame, shuffle));
        in += channels;
        out += channels * sizeof(uint16_t);
    }
    CopyReorderedAny(out, in, frames - shuffled, channels);
}
#else
void CopyReorderedShorts(uint8_t *out, const uint16_t *in, uint32_t frames, uint32_t channels) {
    CopyReorderedAny(out, in, frames, channels);
}
#endif

ShortsReorder ShortsReorderFor(AlacVectorUnits units) {
    return units != VectorUnitsNone ? CopyReorderedShorts : CopyReorderedFrames16;
}
