/*
 * Recovers the source's own integers from decoded samples and hashes them at the source's byte
 * width. AudioDigestStart has to succeed first: it fixes the shift, the width and the pass-through
 * flag that AudioDigestAdd works by. AudioDigestAdd can then be called repeatedly, the MD5 state
 * carrying over between calls, until AudioDigestHex finishes that state.
 */
#include "tools/output/audio_digest.h"

#include <string.h>

namespace {

// Sign-extends the low bits of value: with 16 bits, 0xffff ^ 0x8000 is 0x7fff, and less 0x8000
// that gives -1.
int32_t Signed(uint32_t value, uint32_t bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// The source's value of the sample at p in format.
int32_t SourceValue(const AudioDigest &digest, const uint8_t *p) {
    switch (digest.format) {
    case SampleFormat::S16:
        // The sign is extended before the shift so that negatives stay negative: a 12-bit source
        // has shift 4, and 0xfff0 becomes -16, then -1.
        return Signed(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8, 16) >>
               digest.shift;
    case SampleFormat::S24:
        return Signed(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16,
                      24) >>
               digest.shift;
    case SampleFormat::S32: {
        uint32_t value;
        memcpy(&value, p, 4);
        return static_cast<int32_t>(value) >> digest.shift;
    }
    case SampleFormat::F32: {
        // v x 2^-(bits-1), exact for sources of up to 24 bits.
        float value;
        memcpy(&value, p, 4);
        return static_cast<int32_t>(value * static_cast<float>(1u << (digest.sourceBits - 1)));
    }
    case SampleFormat::Default:
        break;
    }
    return 0;
}

} // namespace

bool AudioDigestStart(AudioDigest &digest, uint32_t sourceBits, SampleFormat format,
                      std::string &why) {
    digest = AudioDigest();
    if (sourceBits < 1 || sourceBits > 24) {
        why = "no MD5: the source has " + std::to_string(sourceBits) +
              "-bit samples, of which the plug-in delivers 24 significant bits";
        return false;
    }
    // A float's significand holds 24 bits, so f32 counts as 24 here, not 32.
    const uint32_t outBits = format == SampleFormat::F32 ? 24 : SampleFormatBytes(format) * 8;
    if (format == SampleFormat::Default || outBits < sourceBits) {
        why = std::string("no MD5: ") + SampleFormatName(format) +
              " samples do not keep every bit of the " + std::to_string(sourceBits) + "-bit source";
        return false;
    }
    digest.sourceBits = sourceBits;
    digest.sourceBytes = (sourceBits + 7) / 8;
    digest.format = format;
    digest.shift = format == SampleFormat::F32 ? 0 : outBits - sourceBits;
    // A 16-bit source in s16 passes through; an 8-bit one has shift 8 and one hashed byte, so it
    // is rebuilt.
    digest.asGiven = format != SampleFormat::F32 && digest.shift == 0 &&
                     SampleFormatBytes(format) == digest.sourceBytes;
    return true;
}

void AudioDigestAdd(AudioDigest &digest, const uint8_t *data, size_t bytes) {
    if (digest.asGiven) {
        Md5Update(digest.md5, data, bytes);
        return;
    }
    const size_t size = SampleFormatBytes(digest.format);
    // Start refuses Default, so size is never 0 here.
    const size_t count = bytes / size;
    digest.scratch.resize(count * digest.sourceBytes);
    uint8_t *out = digest.scratch.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = static_cast<uint32_t>(SourceValue(digest, data + i * size));
        for (uint32_t k = 0; k < digest.sourceBytes; ++k)
            *out++ = static_cast<uint8_t>(value >> (8 * k));
    }
    Md5Update(digest.md5, digest.scratch.data(), digest.scratch.size());
}

std::string AudioDigestHex(AudioDigest &digest) {
    uint8_t sum[16];
    Md5Final(digest.md5, sum);
    return Md5Hex(sum);
}
