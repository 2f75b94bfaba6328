/*
 * Asks the host about an open stream, derives frame count and duration from its byte length, and
 * prints the result as text or as JSON members. GatherStreamFacts fills the StreamFacts that the
 * other functions read, so it must have succeeded first. Both printers report the size from
 * WrittenBytes, which can differ from the length the host gives.
 */
#include "tools/source/stream_facts.h"

#include "tools/console/messages.h"
#include "tools/output/sample_format.h"

#include "zelk.h"

#include <inttypes.h>

// facts is reset first, so a failed query leaves no values of an earlier stream behind.
// floatOutput must match how the handle was created: it sets the bytes per sample that the length
// is divided by.
bool GatherStreamFacts(uint32_t handle, bool floatOutput, const std::string &subject,
                       StreamFacts &facts) {
    facts = StreamFacts();
    ZELK_STREAMINFO info = {};
    if (!ZELK_StreamGetInfo(handle, &info)) {
        ReportHostError(subject, "cannot read the stream information", ZELK_ErrorGetCode());
        return false;
    }
    // Keeps the divisions below from dividing by zero and the channel count within the layout
    // table.
    if (info.chans < 1 || info.chans > 8 || info.freq == 0) {
        PrintError(subject, "the stream reports " + std::to_string(info.chans) + " channels at " +
                                std::to_string(info.freq) + " Hz");
        return false;
    }
    // UINT64_MAX is the host's error value here; a length of 0 passes and gives 0 frames.
    uint64_t length = ZELK_StreamGetLength(handle, 0);
    if (length == UINT64_MAX) {
        ReportHostError(subject, "cannot read the stream length", ZELK_ErrorGetCode());
        return false;
    }
    facts.sampleRate = info.freq;
    facts.channels = info.chans;
    facts.sourceBits = info.origres;
    facts.typeCode = info.ctype;
    // For 16-bit stereo at 44100 Hz, a frame is 4 bytes, so a length of 1764000 gives 441000
    // frames and 10 seconds.
    facts.bytesPerFrame = info.chans * (floatOutput ? 4 : 2);
    facts.decodedBytes = length;
    facts.frames = length / facts.bytesPerFrame;
    facts.seconds = static_cast<double>(facts.frames) / facts.sampleRate;
    float kbps = 0;
    // A stream without a bit rate is no failure: haveBitRate stays false and the printers say so.
    if (ZELK_StreamGetAttribute(handle, ZELK_ATTRIB_BITRATE, &kbps, 0)) {
        facts.haveBitRate = true;
        facts.kbps = kbps;
    }
    return true;
}

const char *ChannelLayoutName(uint32_t channels) {
    static const char *const kNames[9] = {"",    "mono", "stereo", "3.0",       "4.0",
                                          "5.0", "5.1",  "6.1",    "7.1 (wide)"};
    // The table is indexed by the count itself, hence its empty entry 0; counts above 8 give an
    // empty name too.
    return channels < 9 ? kNames[channels] : "";
}

uint64_t WrittenBytes(const StreamFacts &facts) {
    // The stream's kind is not stored but found from the frame size: for stereo, 8 bytes mean
    // float and 4 mean 16-bit.
    const bool floatStream = facts.bytesPerFrame == facts.channels * 4;
    const uint32_t sampleBytes =
        floatStream ? 4 : SampleFormatBytes(DefaultSampleFormat(facts.sourceBits));
    // frames is 64 bits wide and comes first, so the whole product is computed in 64 bits.
    return facts.frames * facts.channels * sampleBytes;
}

void PrintFactsText(FILE *out, const StreamFacts &facts) {
    fprintf(out, "codec: alac\n");
    fprintf(out, "sample rate: %" PRIu32 "\n", facts.sampleRate);
    fprintf(out, "channels: %" PRIu32 "\n", facts.channels);
    fprintf(out, "channel layout: %s\n", ChannelLayoutName(facts.channels));
    fprintf(out, "source bits: %" PRIu32 "\n", facts.sourceBits);
    fprintf(out, "frames: %" PRIu64 "\n", facts.frames);
    fprintf(out, "seconds: %.3f\n", facts.seconds);
    fprintf(out, "decoded bytes: %" PRIu64 "\n", WrittenBytes(facts));
    if (facts.haveBitRate)
        fprintf(out, "bit rate: %.1f kbps\n", static_cast<double>(facts.kbps));
    else
        fprintf(out, "bit rate: unknown\n");
    fprintf(out, "type code: 0x%" PRIx32 "\n", facts.typeCode);
}

// Starts without a comma and ends without one, so the caller must put the separators around these
// members.
void PrintFactsJson(FILE *out, const StreamFacts &facts) {
    fprintf(out, "\"codec\": \"alac\"");
    fprintf(out, ", \"sample_rate\": %" PRIu32, facts.sampleRate);
    fprintf(out, ", \"channels\": %" PRIu32, facts.channels);
    fprintf(out, ", \"channel_layout\": \"%s\"", ChannelLayoutName(facts.channels));
    fprintf(out, ", \"source_bits\": %" PRIu32, facts.sourceBits);
    fprintf(out, ", \"frames\": %" PRIu64, facts.frames);
    fprintf(out, ", \"seconds\": %.3f", facts.seconds);
    fprintf(out, ", \"decoded_bytes\": %" PRIu64, WrittenBytes(facts));
    // The key is printed in either case, with null for an unknown rate, so readers can rely on its
    // presence.
    if (facts.haveBitRate)
        fprintf(out, ", \"bit_rate_kbps\": %.1f", static_cast<double>(facts.kbps));
    else
        fprintf(out, ", \"bit_rate_kbps\": null");
    // Decimal, since JSON has no hexadecimal numbers: 0x10e00 in the text form is 69120 here.
    fprintf(out, ", \"type_code\": %" PRIu32, facts.typeCode);
}
