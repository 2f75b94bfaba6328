// Plain ALAC decoder for comparison with the plug-in's; see reference_decoder.h.
// Where the format leaves a choice to the decoder (widths above 32 bits,
// code parameters beyond what a 32-bit window holds), this follows the
// plug-in's choice, so that the two can be compared on everything the plug-in
// accepts: fields are read exactly at any width, widths of 32 and more are not
// sign-extended, and the adaptation compares magnitudes before subtracting
// wrapped 32-bit amounts.
#include "support/reference_decoder.h"

#include <string.h>

#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kInvalid = -50;

// A read position over the packet. Bits beyond readable read as 0 and pos may run past the end, so
// callers check the position instead of each read. A copy is an independent cursor.
struct Bits {
    const uint8_t *data;
    uint64_t readable; // bytes that may be read
    uint64_t length;   // bytes of packet
    uint64_t pos;      // bits from the start of the data

    uint32_t Bit(uint64_t at) const {
        const uint64_t byte = at >> 3;
        if (byte >= readable) return 0;
        return (data[byte] >> (7 - (at & 7))) & 1;
    }
    uint32_t Peek(uint64_t at, uint32_t n) const { // n <= 32
        uint64_t value = 0;
        for (uint32_t i = 0; i < n; i++)
            value = value << 1 | Bit(at + i);
        return (uint32_t)value;
    }
    uint32_t Read(uint32_t n) {
        const uint32_t value = Peek(pos, n);
        pos += n;
        return value;
    }
    bool ByteLeft() const { return (pos >> 3) < length; } // current below end
    // True only from a whole byte beyond the end: with length 10, position 87 still passes and 88
    // does not.
    bool PastEnd() const { return (pos >> 3) > length; }  // current beyond end
    uint64_t Left() const { return pos >= length * 8 ? 0 : length * 8 - pos; }
};

int32_t Wrap(int64_t x) {
    return (int32_t)(uint32_t)(uint64_t)x;
}

int32_t SignExtend(int32_t x, uint32_t width) {
    if (width >= 32) return x;
    const uint32_t m = 1u << (width - 1);
    const uint32_t low = (uint32_t)x & ((1u << width) - 1);
    // For width 16, 0xffff ^ 0x8000 is 0x7fff, and minus 0x8000 gives -1. width must be at least
    // 1, or the shift for m is out of range.
    return (int32_t)((low ^ m) - m);
}

int32_t Sign(int32_t x) {
    return (x > 0) - (x < 0);
}

uint32_t LeadingZeros(uint32_t h) {
    if (h == 0) return 31;
    uint32_t n = 0;
    while (!(h & 0x80000000u)) {
        h <<= 1;
        n++;
    }
    return n;
}

uint32_t FloorLog2(uint32_t x) {
    uint32_t n = 0;
    while (x > 1) {
        x >>= 1;
        n++;
    }
    return n;
}

// Leading ones at the position, counted up to limit.
uint32_t Ones(const Bits &bits, uint64_t at, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && bits.Bit(at + n))
        n++;
    return n;
}

int Residuals(Bits &bits, std::vector<int32_t> &out, uint32_t count, uint32_t initialHistory,
              uint32_t multiplier, uint32_t kLimit, uint32_t escapeBits) {
    const uint32_t kMask = (uint32_t)((1ull << (kLimit & 31)) - 1);
    uint32_t h = initialHistory;
    uint32_t carry = 0;
    uint32_t i = 0;
    out.assign(count, 0);
    while (i < count) {
        // A code word must start inside the packet. One that starts inside but runs out of it is
        // caught by the next pass of this check or by the one after the loop.
        if (bits.pos >= bits.length * 8) return kInvalid;
        uint32_t k = FloorLog2((h >> 9) + 3);
        if (k > kLimit) k = kLimit;
        const uint32_t p = Ones(bits, bits.pos, 9);
        uint32_t v;
        if (p >= 9) {
            if (escapeBits > 32) return kInvalid; // no 32-bit value holds it
            bits.pos += 9;
            v = bits.Read(escapeBits);
        } else {
            if (k > 32) return kInvalid;
            const uint32_t m = (uint32_t)((1ull << k) - 1);
            const uint32_t s = bits.Peek(bits.pos + p + 1, k);
            // With k 3 and m 7, the bits 1 0 011 give p 1 and s 3, so v is 7 + 3 - 1 = 9 and 5
            // bits are used. For 1 0 00, s is 0 or 1, v is 7, and only 4 bits are used: the last
            // bit peeked starts the next code word.
            if (s >= 2) {
                v = p * m + s - 1;
                bits.pos += p + 1 + k;
            } else {
                v = p * m;
                bits.pos += p + k;
            }
        }
        // 0, 1, 2, 3, 4 give 0, -1, +1, -2, +2; u + 1 wraps in 32 bits.
        const uint32_t u = v + carry;
        out[i] = (u & 1) ? (int32_t)(0u - ((u + 1u) >> 1)) : (int32_t)(u >> 1);
        i++;
        // Saturation on the value with the carry, as encoders do it.
        if ((uint64_t)v + carry > 65535)
            h = 65535;
        else
            h = h + u * multiplier - ((h * multiplier) >> 9);
        carry = 0;
        if (i < count && (h & 0x3fffffff) < 128) {
            const uint32_t k0 = LeadingZeros(h) + ((h + 16) >> 6) - 24;
            // The mask in the test above drops the top two bits, so an h of 2^30 gets here with a
            // huge k0; the shift and the peek below need it under 32.
            if (k0 >= 32) return kInvalid;
            const uint32_t rp = Ones(bits, bits.pos, 9);
            uint32_t n;
            if (rp >= 9) {
                bits.pos += 9;
                n = bits.Read(16);
            } else {
                // The limit narrows the modulus, not the suffix: with kLimit 4 and k0 7, m0 is 127
                // & 15 = 15 while 7 bits are still peeked.
                const uint32_t m0 = (uint32_t)((1ull << k0) - 1) & kMask;
                const uint32_t t = bits.Peek(bits.pos + rp + 1, k0);
                n = rp * m0 + (t >= 2 ? t - 1 : 0);
                bits.pos += rp + k0 + (t >= 2 ? 1 : 0);
            }
            // Added in 64 bits, so that a large i cannot wrap past the check; i stays at or below
            // count.
            if ((uint64_t)i + n > count) return kInvalid;
            i += n; // out is already zero there
            carry = n < 65535 ? 1 : 0;
            h = 0;
        }
    }
    return bits.PastEnd() ? kInvalid : kOk;
}

// n is the order, w the sample width and s the denominator shift. Samples are running sums until n
// + 1 earlier ones exist; from there each is predicted from the n before it, relative to the one
// before those.
void Unpredict(const int32_t *res, int32_t *out, uint32_t count, int16_t *c, uint32_t n, uint32_t w,
               uint32_t s) {
    if (count == 0) return;
    const std::vector<int32_t> r(res, res + count); // out may be res
    out[0] = r[0];
    if (n == 0) {
        for (uint32_t j = 1; j < count; j++)
            out[j] = r[j];
        return;
    }
    const uint32_t warm = n >= 31 ? count - 1 : (n < count - 1 ? n : count - 1);
    for (uint32_t j = 1; j <= warm; j++)
        out[j] = SignExtend(Wrap((int64_t)out[j - 1] + r[j]), w);
    if (n >= 31) return;
    // Half of 2^s, so that the shift rounds to nearest: s 4 gives 8. For s 0 the masked shift sets
    // bit 31, so the term is -2^31, not 0.
    const int32_t rounding = (int32_t)(1u << ((s - 1) & 31));
    for (uint32_t j = n + 1; j < count; j++) {
        const int32_t b = out[j - n - 1];
        int32_t delta[32];
        int32_t sum = 0;
        for (uint32_t k = 0; k < n; k++) {
            delta[k] = Wrap((int64_t)out[j - 1 - k] - b);
            sum = Wrap((int64_t)sum + Wrap((int64_t)c[k] * delta[k]));
        }
        const int32_t rv = r[j];
        // With n 1, s 4, c[0] 16, earlier samples 10 and 12 and rv 1: b is 10, delta[0] is 2, and
        // the result is 10 + ((32 + 8) >> 4) + 1 = 13.
        out[j] = SignExtend(Wrap((int64_t)b + (Wrap((int64_t)sum + rounding) >> s) + rv), w);
        if (rv == 0) continue;
        // The chain over magnitudes: rho = |r|, amounts |d| / 2^s rounded down
        // for r > 0 and up for r < 0, times l, wrapped to 32 bits.
        uint32_t rho = rv > 0 ? (uint32_t)rv : 0u - (uint32_t)rv;
        const uint32_t round = rv > 0 ? 0 : (1u << s) - 1;
        uint32_t l = 1;
        // Runs from the oldest neighbour to the newest, with l growing by 1. For s 4, rv 5 and
        // deltas 48 then 20, the amounts are 3 and 2: rho falls to 2, and the second step ends the
        // loop after both coefficients have moved by 1.
        for (int32_t k = (int32_t)n - 1; k >= 0; k--, l++) {
            const int32_t d = delta[k];
            c[k] = (int16_t)(uint16_t)(uint32_t)(c[k] + (rv > 0 ? Sign(d) : -Sign(d)));
            const uint32_t magnitude = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
            const uint32_t amount = (uint32_t)(((uint64_t)magnitude + round) >> s) * l;
            if (rho <= amount) break;
            rho -= amount;
        }
    }
}

// One decoded element before its channels are unmixed. The zero defaults mean no mixing and no low
// bits, which is how a verbatim element leaves them.
struct Element {
    std::vector<int32_t> u, v;
    std::vector<uint16_t> low; // 2 per sample for a pair
    uint32_t mixShift = 0;
    int32_t mixWeight = 0;
    uint32_t lowShift = 0;
};

int Payload(const ReferenceConfig &config, Bits &bits, uint32_t channels, uint32_t count,
            uint32_t shiftBytes, Element &e) {
    const int32_t w = (int32_t)config.sampleBits - 8 * (int32_t)shiftBytes + (channels == 2);
    // 33 bits occur for a pair of 32-bit samples without shift bytes; a single 16-bit channel with
    // two shift bytes leaves 0 and is refused.
    if (w < 1 || w > 33) return kInvalid;
    const uint32_t mixShift = bits.Read(8);
    const int32_t mixWeight = (int8_t)bits.Read(8);
    struct Header {
        uint32_t mode, shift, factor, order;
        int16_t c[32];
    } headers[2];
    for (uint32_t ch = 0; ch < channels; ch++) {
        Header &hd = headers[ch];
        const uint32_t first = bits.Read(8), second = bits.Read(8);
        hd.mode = first >> 4;
        hd.shift = first & 15;
        hd.factor = second >> 5;
        hd.order = second & 31;
        for (uint32_t k = 0; k < hd.order; k++)
            hd.c[k] = (int16_t)bits.Read(16);
    }
    // The low bits lie between the headers and the residuals. This copy stays at their start for
    // reading later, while bits skips them, in 64 bits because the product can exceed 32.
    Bits lowCursor = bits;
    bits.pos += (uint64_t)count * channels * 8 * shiftBytes;
    std::vector<int32_t> residuals;
    for (uint32_t ch = 0; ch < channels; ch++) {
        Header &hd = headers[ch];
        const uint32_t multiplier = (hd.factor * config.riceMultiplier) >> 2;
        int status = Residuals(bits, residuals, count, config.riceInitialHistory, multiplier,
                               config.riceKLimit, (uint32_t)w);
        if (status != kOk) return status;
        // Order 31 is the running sum, which returns before the coefficients or the shift are
        // used, hence nullptr and 0. It works in place, and the channel's own prediction then runs
        // on its result.
        if (hd.mode != 0)
            Unpredict(residuals.data(), residuals.data(), count, nullptr, 31, (uint32_t)w, 0);
        std::vector<int32_t> &samples = ch == 0 ? e.u : e.v;
        samples.resize(count);
        Unpredict(residuals.data(), samples.data(), count, hd.c, hd.order, (uint32_t)w, hd.shift);
    }
    e.low.assign((size_t)count * channels, 0);
    if (shiftBytes > 0)
        for (auto &entry : e.low)
            entry = (uint16_t)lowCursor.Read(8 * shiftBytes);
    e.lowShift = 8 * shiftBytes;
    if (channels == 2) {
        e.mixShift = mixShift;
        e.mixWeight = mixWeight;
    }
    return kOk;
}

int Verbatim(const ReferenceConfig &config, Bits &bits, uint32_t channels, uint32_t count,
             uint32_t shiftBytes, Element &e) {
    int32_t w = (int32_t)config.sampleBits - (channels == 1 ? 8 * (int32_t)shiftBytes : 0);
    if (w < 1 || w > 32) return kInvalid;
    if ((uint64_t)count * channels * (uint64_t)w > bits.Left()) return kInvalid;
    e.u.assign(count, 0);
    e.v.assign(count, 0);
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t ch = 0; ch < channels; ch++) {
            const uint32_t raw = bits.Read((uint32_t)w);
            (ch == 0 ? e.u : e.v)[i] = SignExtend((int32_t)raw, (uint32_t)w);
        }
    return kOk;
}

void Store(void *output, size_t index, int32_t z, uint32_t d, bool floatOutput) {
    if (floatOutput) {
        float scale = 1.0f;
        // The scale ends at 2^-(d - 1), so with d 16 the sample -32768 becomes -1.0.
        for (uint32_t i = 1; i < d; i++)
            scale *= 0.5f;
        static_cast<float *>(output)[index] = (float)z * scale;
    } else {
        // Moves the sample's top bit to bit 15: for d 24, 0x123456 becomes 0x1234, and for d 8,
        // 0x12 becomes 0x1200. The 64-bit product keeps 32-bit samples from overflowing.
        static_cast<int16_t *>(output)[index] = (int16_t)(uint16_t)(((int64_t)z * 65536) >> d);
    }
}

void ZeroFill(void *output, uint32_t c, uint32_t stride, uint32_t count, bool floatOutput) {
    for (uint32_t k = c; k < stride; k++)
        for (uint32_t i = 0; i < count; i++)
            Store(output, (size_t)i * stride + k, 0, 16, floatOutput);
}

} // namespace

int ReferenceRiceResiduals(const uint8_t *data, uint64_t length, uint64_t readable,
                           uint64_t *bitPosition, const ReferenceRiceParams &params,
                           uint32_t escapeBits, uint32_t count, int32_t *out) {
    Bits bits{data, readable, length, *bitPosition};
    std::vector<int32_t> residuals;
    const int status = Residuals(bits, residuals, count, params.initialHistory,
                                 params.historyMultiplier, params.kLimit, escapeBits);
    // Residuals sizes its vector before it can fail, so count entries can be copied whatever the
    // status.
    if (count != 0) memcpy(out, residuals.data(), (size_t)count * sizeof *out);
    *bitPosition = bits.pos;
    return status;
}

void ReferenceUnpredict(const int32_t *residuals, int32_t *out, uint32_t count,
                        int16_t *coefficients, uint32_t order, uint32_t width, uint32_t shift) {
    Unpredict(residuals, out, count, coefficients, order, width, shift);
}

int ReferenceDecodePacket(const ReferenceConfig &config, const uint8_t *data, uint32_t length,
                          uint32_t readable, void *output, uint32_t frameCount,
                          uint32_t *framesDecoded, bool floatOutput) {
    const uint32_t stride = config.channelCount;
    const uint32_t d = config.sampleBits;
    if (stride == 0 || d == 0 || d > 32 || frameCount > config.framesPerPacket) return kInvalid;
    Bits bits{data, readable, length, 0};
    *framesDecoded = frameCount;
    uint32_t count = frameCount;
    uint32_t c = 0;
    while (c < stride) {
        if (!bits.ByteLeft()) return kInvalid;
        const uint32_t type = bits.Read(3);
        uint32_t channels = 1;
        if (type == 1) {
            // A pair that no longer fits ends the packet with the remaining channels silent, and
            // counts as success.
            if (c + 2 > stride) {
                ZeroFill(output, c, stride, count, floatOutput);
                return kOk;
            }
            channels = 2;
        } else if (type == 2 || type == 5) {
            ZeroFill(output, c, stride, count, floatOutput);
            return kInvalid;
        } else if (type == 4 || type == 6) {
            uint32_t bytes;
            if (type == 4) {
                bits.Read(4);
                const uint32_t align = bits.Read(1);
                bytes = bits.Read(8);
                if (bytes == 255) bytes += bits.Read(8);
                if (align && (bits.pos & 7)) bits.pos += 8 - (bits.pos & 7);
            } else {
                bytes = bits.Read(4);
                if (bytes == 15) bytes = 14 + bits.Read(8);
            }
            // The contents are skipped unread; c stays as it is, since these elements carry no
            // channel.
            bits.pos += (uint64_t)bytes * 8;
            if (bits.PastEnd()) {
                ZeroFill(output, c, stride, count, floatOutput);
                return kInvalid;
            }
            continue;
        } else if (type == 7) {
            if (bits.pos & 7) bits.pos += 8 - (bits.pos & 7);
            return kOk;
        }
        bits.Read(4);
        if (bits.Read(12) != 0) return kInvalid;
        // From the top: 8 says a sample count follows, 6 holds the shift bytes and 1 marks
        // verbatim samples. Flags 10 mean a count and one shift byte, compressed.
        const uint32_t flags = bits.Read(4);
        const uint32_t shiftBytes = (flags >> 1) & 3;
        if (shiftBytes == 3) return kInvalid;
        if (flags & 8) {
            const uint32_t high = bits.Read(16);
            const uint32_t n = high << 16 | bits.Read(16);
            // count can only shrink, which keeps the writes to output within frameCount frames;
            // the new value also holds for the elements after this one.
            if (n > count) return kInvalid;
            count = n;
        }
        Element e;
        const bool verbatim = flags & 1;
        const int status = verbatim ? Verbatim(config, bits, channels, count, shiftBytes, e)
                                    : Payload(config, bits, channels, count, shiftBytes, e);
        if (status != kOk) return status;
        for (uint32_t i = 0; i < count; i++) {
            int32_t x, y = 0;
            if (channels == 1) {
                x = e.u[i];
            } else {
                const int32_t u = e.u[i], v = e.v[i];
                // With u 4, v 4, weight 1 and shift 2, x is 4 + 4 - (4 >> 2) = 7 and y is 7 - 4 =
                // 3. A weight of 0 means the two channels were stored unmixed.
                if (e.mixWeight != 0) {
                    x = Wrap((int64_t)u + v -
                             (Wrap((int64_t)v * e.mixWeight) >> (e.mixShift & 31)));
                    y = Wrap((int64_t)x - v);
                } else {
                    x = u;
                    y = v;
                }
            }
            // Low bits are joined only after unmixing, since the mix does not include them: 0x12
            // with low 0x34 and lowShift 8 gives 0x1234.
            if (!verbatim && e.lowShift > 0) {
                x = (int32_t)((uint32_t)x << e.lowShift | e.low[channels * i]);
                if (channels == 2) y = (int32_t)((uint32_t)y << e.lowShift | e.low[2 * i + 1]);
            }
            Store(output, (size_t)i * stride + c, x, d, floatOutput);
            if (channels == 2) Store(output, (size_t)i * stride + c + 1, y, d, floatOutput);
        }
        *framesDecoded = count;
        c += channels;
    }
    return kOk;
}
