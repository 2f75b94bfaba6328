// The MD5 of decoded audio defined as FLAC's stored MD5 (the one metaflac
// --show-md5sum prints): every sample at the source's depth, signed,
// little-endian, in (bits + 7) / 8 bytes, the channels interleaved in WAV
// order. Computed from the samples decode writes, whatever their format, as
// long as that format keeps every bit of the source.
#pragma once

#include "tools/output/md5.h"
#include "tools/output/sample_format.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct AudioDigest {
    Md5 md5;
    uint32_t sourceBits = 0;                 // 1 to 24
    uint32_t sourceBytes = 0;                // (sourceBits + 7) / 8: bytes of each sample hashed
    SampleFormat format = SampleFormat::S16; // of the samples given (never Default)
    uint32_t shift = 0;           // integer formats: sample given = source value << shift
    bool asGiven = true;          // the samples given are already what is hashed
    std::vector<uint8_t> scratch; // the samples as hashed, when not asGiven
};

// Prepares digest for samples of format from a source of sourceBits bits.
// False, with the reason, when the format does not keep every bit of the
// source (s16 of a 24-bit source) or the source has more than 24 bits (of
// which the plug-in delivers 24).
bool AudioDigestStart(AudioDigest &digest, uint32_t sourceBits, SampleFormat format,
                      std::string &why);
// Adds bytes bytes of whole samples of the digest's format.
void AudioDigestAdd(AudioDigest &digest, const uint8_t *data, size_t bytes);
// The digest as 32 hex digits; nothing may be added afterwards.
std::string AudioDigestHex(AudioDigest &digest);
