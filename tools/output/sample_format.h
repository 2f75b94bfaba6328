// The sample formats decode writes, and the conversion of the plug-in's float
// stream into integer samples.
//
// The plug-in delivers 16-bit integers or 32-bit floats of value v x 2^-(bits-1)
// for a source of bits bits. A float holds 24 significant bits, so every
// source of up to 24 bits arrives exactly, and scaling by 2^(n-1) gives the
// source's value as an n-bit integer without rounding: the conversion checks
// that it does and names the first sample that would not.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class SampleFormat {
    Default, // the source's depth: s16 for 16-bit sources, s24 for 20 and 24, s32 for 32
    S16,     // 16-bit signed little-endian
    S24,     // 24-bit signed little-endian, 3 bytes
    S32,     // 32-bit signed little-endian
    F32,     // 32-bit IEEE float little-endian
};

// "s16", "s24", "s32", "f32" (and "default").
const char *SampleFormatName(SampleFormat format);
bool ParseSampleFormat(const char *text, SampleFormat &format);

// The format written for the source's bit depth when none is asked.
SampleFormat DefaultSampleFormat(uint32_t sourceBits);

// Bytes of one sample; 0 for Default.
uint32_t SampleFormatBytes(SampleFormat format);

// Whether the stream is read as floats for this format (everything but s16).
inline bool StreamIsFloatFor(SampleFormat format) {
    return format != SampleFormat::S16;
}

// Turns count little-endian floats at data into samples of format (S16, S24
// or S32) in place, from the front: the result takes count x
// SampleFormatBytes(format) bytes at data. exact: a float that is not an
// integer of the format once scaled, or lies outside its range, stops the
// conversion; otherwise such values are rounded to the nearest and clamped
// (a 32-bit source, of which the plug-in keeps 24 significant bits). Returns
// the index of the first sample that does not convert exactly, or count; the
// samples before it are converted, and that sample's float is still in its
// place (data + 4 x index), for the message that names it.
size_t ConvertFloatSamples(uint8_t *data, size_t count, SampleFormat format, bool exact);

// The forms of the conversion: the portable loop, and whole blocks of four
// (SSE4.1) or eight (AVX2) samples checked and packed by vector instructions,
// which give the same bytes and the same index. The rounding form (exact
// false) is always the portable loop.
enum class ConversionUnits {
    Portable,
    Sse41,
    Avx2,
};

// The best form this processor runs, asked once; Portable off x86.
ConversionUnits DetectConversionUnits();

// ConvertFloatSamples in the given form (one the processor runs).
size_t ConvertFloatSamplesWith(ConversionUnits units, uint8_t *data, size_t count,
                               SampleFormat format, bool exact);
