#!/usr/bin/env python3
"""Differential run against ffmpeg's ALAC encoder: seeded random signals, encoded
by ffmpeg, decoded by zelkalac and by the plug-in's C interface, compared with
the source sample for sample.

  conformance.py --build DIR [--count N] [--seed S] [-j N] [--out DIR]
  conformance.py --build DIR --seed S --case I     one case again, said in full

DIR is a build tree holding `zelkalac` and `tests/stream_pcm`. Each case is a
signal made to stress the entropy coder and the predictor (digital silence runs
of every length ended by full-scale impulses and steps, full-scale and 1-3 LSB
noise, DC offsets, full-scale squares and alternating extremes, sweeps, tones,
and sections mixing these; the channels of a file identical, inverted, offset,
silent or independent), with 1 to 8 channels, 16 or 24 bits, 8 to 192 kHz and
1 frame to six packets, written as a WAV file and encoded by ffmpeg at a random
compression level and prediction order range. Four decodes must each give the
source exactly: `zelkalac decode --raw` in 16-bit and in float, and the C
interface (ZELK_ALAC_StreamCreateFile) in 16-bit and in float. 16-bit output of
a 24-bit source is its upper 16 bits; float output times 2^(bits - 1) is the
source.

Case I of seed S is the same signal and encoder command on every run. A case
that ffmpeg's encoder cannot encode because it aborts with "put_bits buffer too
small" (it does on some inputs shorter than a packet with high prediction
orders) is skipped; any other encoder failure counts as a failure, so that a
mistake of this driver cannot pass as skipped. For each failing case, DIR/case-S-I
under --out keeps the source WAV (shortened while it still fails, for the first
--minimise failures), the encoder command and what each decoder gave.

Only the Python standard library and ffmpeg are used.
"""
import argparse
import array
import math
import multiprocessing
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The channel layouts ffmpeg's ALAC encoder accepts, and their WAV speaker masks.
# The WAV, ffmpeg and zelkalac's --raw all give the samples in the mask's order.
LAYOUTS = {1: "mono", 2: "stereo", 3: "3.0", 4: "4.0", 5: "5.0", 6: "5.1", 7: "6.1(back)",
           8: "7.1(wide)"}
MASKS = {3: 0x007, 4: 0x107, 5: 0x037, 6: 0x03F, 7: 0x13F, 8: 0x0FF}
KSDATAFORMAT_SUBTYPE_PCM = bytes.fromhex("0100000000001000800000aa00389b71")

# The C interface delivers 3, 4, 5 and 7 channels in the ALAC packets' order
# (centre first): delivered channel k is source channel STREAM_ORDER[n][k].
STREAM_ORDER = {3: [2, 0, 1], 4: [2, 0, 1, 3], 5: [2, 0, 1, 3, 4], 7: [2, 0, 1, 4, 5, 6, 3]}

RATES = [8000, 11025, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000]
PACKET = 4096  # frames per packet of ffmpeg's ALAC encoder

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
# The encoder's abort on some short inputs: "Internal error, put_bits buffer
# too small", or only the failed assertion in put_bits.h.
ENCODER_ABORT = "put_bits"


# ---- signals ----

def full_scale(bits):
    return (1 << (bits - 1)) - 1, -(1 << (bits - 1))


def log_length(rng, most):
    """A length from 1 to most, every order of magnitude about as likely."""
    if most <= 1:
        return 1
    return max(1, min(most, int(math.exp(rng.uniform(0.0, math.log(most + 1))))))


def level(rng, bits, full_only=False):
    hi, lo = full_scale(bits)
    choices = [hi, lo, -hi]
    if not full_only:
        choices += [rng.randint(lo, hi), rng.choice((-1, 1)) * rng.randint(1, 3), hi >> 1,
                    lo >> 1, hi - rng.randint(0, 3), lo + rng.randint(0, 3)]
    return rng.choice(choices)


def clamp(values, bits):
    hi, lo = full_scale(bits)
    return [hi if v > hi else lo if v < lo else v for v in values]


def silence_impulses(rng, n, bits):
    """Runs of digital silence of every length, each ended by a short burst."""
    out = [0] * n
    pos = log_length(rng, n) - 1
    while pos < n:
        for _ in range(rng.choice((1, 1, 1, 2, 3))):
            if pos < n:
                out[pos] = level(rng, bits, full_only=rng.random() < 0.6)
                pos += 1
        pos += log_length(rng, n)
    return out


def silence_steps(rng, n, bits):
    """Silence, then a level held for a while, then silence or another level."""
    out = []
    while len(out) < n:
        out += [0] * log_length(rng, n)
        out += [level(rng, bits, full_only=rng.random() < 0.6)] * log_length(rng, n)
    return out[:n]


def noise_full(rng, n, bits):
    hi, lo = full_scale(bits)
    return [rng.randint(lo, hi) for _ in range(n)]


def noise_lsb(rng, n, bits):
    a = rng.randint(1, 3)
    offset = rng.choice((0, 0, level(rng, bits)))
    return clamp([offset + rng.randint(-a, a) for _ in range(n)], bits)


def dc(rng, n, bits):
    value = level(rng, bits)
    if rng.random() < 0.5:
        return [value] * n
    a = rng.randint(1, 3)
    return clamp([value + rng.randint(-a, a) for _ in range(n)], bits)


def square(rng, n, bits):
    hi, lo = full_scale(bits)
    half = log_length(rng, 2048)
    top, bottom = (hi, lo) if rng.random() < 0.7 else (level(rng, bits), level(rng, bits))
    phase = rng.randrange(2 * half)
    return [top if ((i + phase) // half) % 2 == 0 else bottom for i in range(n)]


def alternate(rng, n, bits):
    hi, lo = full_scale(bits)
    a, b = rng.choice(((hi, lo), (lo, hi), (hi, -hi), (lo, 0), (hi, 0)))
    return [a if i % 2 == 0 else b for i in range(n)]


def sweep(rng, n, bits):
    """A sine whose frequency glides from f0 to f1 (cycles per sample)."""
    hi, _ = full_scale(bits)
    amp = hi * rng.choice((1.0, 1.0, rng.uniform(0.001, 1.0)))
    f0, f1 = (math.exp(rng.uniform(math.log(1e-4), math.log(0.5))) for _ in range(2))
    phase, out = rng.uniform(0.0, 2 * math.pi), []
    ratio = (f1 / f0) ** (1.0 / max(1, n))
    f = f0
    for _ in range(n):
        out.append(int(round(amp * math.sin(phase))))
        phase += 2 * math.pi * f
        f *= ratio
    return clamp(out, bits)


def tones(rng, n, bits):
    """A few partials and a little noise: a signal the predictor follows well."""
    hi, _ = full_scale(bits)
    partials = [(rng.uniform(0.0005, 0.2), rng.uniform(0.0, 2 * math.pi), rng.uniform(0.1, 1.0))
                for _ in range(rng.randint(1, 4))]
    scale = rng.uniform(0.05, 0.95) * hi / sum(p[2] for p in partials)
    a = rng.randint(0, 3) << (bits - 16)
    return clamp([int(round(scale * sum(amp * math.sin(2 * math.pi * f * i + ph)
                                        for f, ph, amp in partials))) + rng.randint(-a, a)
                  for i in range(n)], bits)


# Weighted towards what exercises the zero runs of the entropy coder.
SECTIONS = [(silence_impulses, 5), (silence_steps, 3), (noise_full, 2), (noise_lsb, 2), (dc, 1),
            (square, 2), (alternate, 1), (sweep, 2), (tones, 2)]


def pick_section(rng):
    return rng.choices([s for s, _ in SECTIONS], [w for _, w in SECTIONS])[0]


def channel_signal(rng, n, bits):
    """One kind of section throughout, or sections of random kinds and lengths."""
    if rng.random() < 0.45:
        kind = pick_section(rng)
        return kind(rng, n, bits), kind.__name__
    out, names = [], []
    while len(out) < n:
        kind = pick_section(rng)
        out += kind(rng, log_length(rng, n - len(out)), bits)
        names.append(kind.__name__)
    return out[:n], "+".join(names[:6]) + ("+..." if len(names) > 6 else "")


RELATIONS = [("independent", 7), ("identical", 5), ("inverted", 4), ("offset", 2), ("silent", 2)]


def make_case(seed, index):
    """The case's parameters and interleaved samples, from (seed, index) alone."""
    rng = random.Random("conformance:%d:%d" % (seed, index))
    channels = rng.choices(range(1, 9), [3, 8, 1, 1, 1, 2, 1, 2])[0]
    bits = rng.choice((16, 24))
    rate = rng.choice(RATES)
    shape = rng.random()
    if shape < 0.15:
        frames = rng.randint(1, 16)
    elif shape < 0.40:
        frames = rng.randint(17, PACKET - 1)
    elif shape < 0.50:
        frames = PACKET + rng.randint(-3, 3)
    elif shape < 0.85:
        frames = rng.randint(PACKET + 1, 3 * PACKET)
    else:
        frames = rng.randint(3 * PACKET, 6 * PACKET)
    encoder = []
    level_choice = rng.choice((None, 0, 1, 2, 2))
    if level_choice is not None:
        encoder += ["-compression_level", str(level_choice)]
    if rng.random() < 0.6:
        low = rng.randint(1, 30)
        high = rng.randint(low, 30)
        encoder += ["-min_prediction_order", str(low), "-max_prediction_order", str(high)]
    signals, parts = [], []
    for ch in range(channels):
        relation = "independent" if ch == 0 else rng.choices(
            [r for r, _ in RELATIONS], [w for _, w in RELATIONS])[0]
        other = rng.randrange(ch) if ch else 0
        if relation == "independent":
            samples, name = channel_signal(rng, frames, bits)
            parts.append(name)
        elif relation == "identical":
            samples = list(signals[other])
            parts.append("=%d" % other)
        elif relation == "inverted":
            samples = clamp([-v for v in signals[other]], bits)
            parts.append("-%d" % other)
        elif relation == "offset":
            d = level(rng, bits)
            samples = clamp([v + d for v in signals[other]], bits)
            parts.append("%d%+d" % (other, d))
        else:
            samples = [0] * frames
            parts.append("0")
        signals.append(samples)
    interleaved = [0] * (frames * channels)
    for ch, samples in enumerate(signals):
        interleaved[ch::channels] = samples
    desc = dict(case=index, seed=seed, channels=channels, bits=bits, rate=rate, frames=frames,
                encoder=" ".join(encoder) or "(defaults)", signal=" | ".join(parts))
    return desc, encoder, interleaved


# ---- files ----

def pcm_bytes(samples, bits):
    if bits == 16:
        return array.array("h", samples).tobytes()
    wide = array.array("i", samples).tobytes()
    out = bytearray(len(samples) * 3)
    for b in range(3):
        out[b::3] = wide[b::4]
    return bytes(out)


def write_wav(path, samples, channels, bits, rate):
    """PCM WAV; WAVE_FORMAT_EXTENSIBLE with the layout's mask above 2 channels."""
    block = channels * bits // 8
    if channels <= 2:
        fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    else:
        fmt = struct.pack("<HHIIHHHHI16s", 0xFFFE, channels, rate, rate * block, block, bits, 22,
                          bits, MASKS[channels], KSDATAFORMAT_SUBTYPE_PCM)
    data = pcm_bytes(samples, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def encoder_command(bits, encoder, wav, m4a):
    # The input codec named before -i: ffmpeg may otherwise probe a WAV of
    # noise as MP3 and encode garbage.
    return (FFMPEG + ["-c:a", "pcm_s%dle" % bits, "-i", wav, "-c:a", "alac",
                      "-sample_fmt", "s16p" if bits == 16 else "s32p"] + encoder + [m4a])


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=no_core_dumps, timeout=120)


# ---- one case ----

def expected_outputs(samples, channels, bits):
    """16-bit and float output as the tool writes it (source order) and as the
    C interface delivers it (stream order)."""
    if sys.byteorder != "little":
        sys.exit("conformance: the expected outputs are built for a little-endian machine")
    shift = bits - 16
    scale = 2.0 ** -(bits - 1)
    s16 = array.array("h", [v >> shift for v in samples] if shift else samples).tobytes()
    sf = array.array("f", [v * scale for v in samples]).tobytes()
    order = STREAM_ORDER.get(channels)
    if order is None:
        return s16, sf, s16, sf
    delivered = [0] * len(samples)
    for k, src in enumerate(order):
        delivered[k::channels] = samples[src::channels]
    d16 = array.array("h", [v >> shift for v in delivered] if shift else delivered).tobytes()
    df = array.array("f", [v * scale for v in delivered]).tobytes()
    return s16, sf, d16, df


def first_difference(got, want, width, channels):
    if width == 3:
        unpack = lambda data: [int.from_bytes(data[i:i + 3], "little", signed=True)
                               for i in range(0, len(data) - 2, 3)]
        g, w = unpack(got), unpack(want)
    else:
        typecode = "h" if width == 2 else "f"
        g = array.array(typecode, got[:len(got) - len(got) % width])
        w = array.array(typecode, want)
    for i in range(min(len(g), len(w))):
        if g[i] != w[i]:
            return "sample %d (frame %d, channel %d): %r instead of %r" % (
                i, i // channels, i % channels, g[i], w[i])
    return "%d bytes instead of %d, equal as far as both go" % (len(got), len(want))


def check(build, work, desc, encoder, samples):
    """('passed' | 'skipped' | 'failed', what happened)."""
    channels, bits = desc["channels"], desc["bits"]
    wav, m4a = os.path.join(work, "source.wav"), os.path.join(work, "encoded.m4a")
    write_wav(wav, samples, channels, bits, desc["rate"])
    enc = run(encoder_command(bits, encoder, wav, m4a), work)
    if enc.returncode != 0:
        message = enc.stderr.decode(errors="replace").strip()
        if ENCODER_ABORT in message:
            return "skipped", "the encoder aborted: put_bits buffer too small"
        return "failed", ["encoder failed (status %d): %s" % (enc.returncode, message[-500:])]
    s16, sf, d16, df = expected_outputs(samples, channels, bits)
    native = s16 if bits == 16 else b"".join((v & 0xffffff).to_bytes(3, "little") for v in samples)
    tool = os.path.join(build, "zelkalac")
    capi = os.path.join(build, "tests", "stream_pcm")
    decodes = [
        ("zelkalac --raw --format s16", [tool, "decode", m4a, "--raw", "--format", "s16", "-j", "1",
                                         "--no-progress", "-o"], s16, 2),
        # The tool's default: the source's own depth, 24-bit samples in three bytes.
        ("zelkalac --raw", [tool, "decode", m4a, "--raw", "-j", "1", "--no-progress", "-o"],
         native, bits // 8),
        ("zelkalac --raw --float", [tool, "decode", m4a, "--raw", "--float", "-j", "1",
                                    "--no-progress", "-o"], sf, 4),
        ("C interface", [capi, m4a], d16, 2),
        ("C interface --float", [capi, m4a, "--float"], df, 4),
    ]
    problems = []
    # Messages name the file as the kept folder does.
    tidy = lambda text: text.replace(m4a, "encoded.m4a")
    for name, args, want, width in decodes:
        out = os.path.join(work, "decoded.raw")
        if os.path.exists(out):
            os.remove(out)
        args = args + [out] if args[-1] == "-o" else args[:2] + [out] + args[2:]
        result = run(args, work)
        got = open(out, "rb").read() if os.path.exists(out) else b""
        if result.returncode != 0:
            problems.append("%s: status %d: %s" % (
                name, result.returncode, tidy(result.stderr.decode(errors="replace").strip())))
        elif got != want:
            problems.append("%s: %s" % (name, first_difference(got, want, width, channels)))
    if not problems:
        return "passed", None
    # Whether the encoder itself kept the signal: ffmpeg's own decoder.
    own = run(FFMPEG[:-1] + ["-i", m4a, "-f", "s%dle" % bits, "-"], work)
    same = own.returncode == 0 and own.stdout == pcm_bytes(samples, bits)
    problems.append("ffmpeg's own decoder %s the source" % ("gives back" if same else "does NOT give"))
    return "failed", problems


def run_case(job):
    build, seed, index = job
    desc, encoder, samples = make_case(seed, index)
    work = tempfile.mkdtemp(prefix="conformance.")
    try:
        status, detail = check(build, work, desc, encoder, samples)
    except subprocess.TimeoutExpired as e:
        status, detail = "failed", ["timed out: %s" % " ".join(e.cmd)]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return index, status, detail


def encoder_failed(detail):
    return detail[0].startswith("encoder failed")


def minimise(job):
    """The shortest run of the case's frames found that still fails: halves,
    then ever smaller pieces, cut from the end and from the start."""
    build, seed, index = job
    desc, encoder, samples = make_case(seed, index)
    channels = desc["channels"]
    work = tempfile.mkdtemp(prefix="conformance-min.")

    def fails(first, last):
        """What went wrong with these frames; None unless the case fails the
        same way (an encoder failure of its own is not the decoder's)."""
        sub = dict(desc, frames=last - first)
        try:
            status, detail = check(build, work, sub, encoder,
                                   samples[first * channels:last * channels])
        except subprocess.TimeoutExpired:
            return None
        if status != "failed" or encoder_failed(detail) != original_encoder_failure:
            return None
        return detail

    try:
        first, last = 0, desc["frames"]
        status, detail = check(build, work, desc, encoder, samples)
        if status != "failed":
            return index, None, None, None
        original_encoder_failure = encoder_failed(detail)
        step, tries = (last - first) // 2, 0
        while step >= 1 and tries < 80:
            progressed = False
            for cut in ((first, last - step), (first + step, last)):
                if cut[1] - cut[0] < 1:
                    continue
                tries += 1
                d = fails(*cut)
                if d is not None:
                    first, last, detail, progressed = cut[0], cut[1], d, True
                    break
            if not progressed:
                step //= 2
        return index, first, last, detail
    finally:
        shutil.rmtree(work, ignore_errors=True)


def keep_failure(out_dir, seed, index, detail, span):
    desc, encoder, samples = make_case(seed, index)
    channels = desc["channels"]
    folder = os.path.join(out_dir, "case-%d-%d" % (seed, index))
    os.makedirs(folder, exist_ok=True)
    first, last = span if span else (0, desc["frames"])
    write_wav(os.path.join(folder, "source.wav"), samples[first * channels:last * channels],
              channels, desc["bits"], desc["rate"])
    with open(os.path.join(folder, "encode.sh"), "w") as f:
        f.write(" ".join(a if a.replace("-", "").replace("_", "").replace(".", "").isalnum()
                         else "'%s'" % a
                         for a in encoder_command(desc["bits"], encoder, "source.wav",
                                                  "encoded.m4a")) + "\n")
    with open(os.path.join(folder, "report.txt"), "w") as f:
        for key in ("seed", "case", "channels", "bits", "rate", "frames", "encoder", "signal"):
            f.write("%s: %s\n" % (key, desc[key]))
        f.write("source.wav: frames %d to %d of the case%s\n" % (
            first, last, " (shortened while it still fails)" if span else ""))
        for line in detail:
            f.write(line + "\n")
    return folder


# ---- the run ----

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build tree with zelkalac and tests/stream_pcm")
    parser.add_argument("--count", type=int, default=200, help="cases to run (default 200)")
    parser.add_argument("--seed", type=int, help="seed of the run (default: a fresh one, printed)")
    parser.add_argument("--first", type=int, default=0, help="index of the first case (default 0)")
    parser.add_argument("--case", type=int, help="run only case I of the seed and say it in full")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1,
                        help="cases at once (default: one per processor)")
    parser.add_argument("--out", default="build/conformance-failures",
                        help="where failing cases are kept (default build/conformance-failures)")
    parser.add_argument("--minimise", type=int, default=20,
                        help="shorten the sources of the first N failing cases (default 20)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for tool in (os.path.join(build, "zelkalac"), os.path.join(build, "tests", "stream_pcm")):
        if not os.access(tool, os.X_OK):
            sys.exit("conformance: %s is not built" % tool)
    if shutil.which("ffmpeg") is None:
        sys.exit("conformance: ffmpeg is not installed (scripts/setup.sh installs it)")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)

    if args.case is not None:
        desc, encoder, samples = make_case(seed, args.case)
        for key, value in desc.items():
            print("%s: %s" % (key, value))
        print("command: " + " ".join(encoder_command(desc["bits"], encoder, "source.wav",
                                                     "encoded.m4a")))
        _, status, detail = run_case((build, seed, args.case))
        print(status + (": " + (detail if isinstance(detail, str) else "\n  ".join([""] + detail))
                        if detail else ""))
        return 0 if status != "failed" else 1

    jobs = [(build, seed, i) for i in range(args.first, args.first + args.count)]
    print("conformance: seed %d, cases %d to %d, %d at once" % (
        seed, args.first, args.first + args.count - 1, args.jobs), flush=True)
    counts = dict(passed=0, skipped=0, failed=0)
    skips, failures = {}, {}
    started, done, report_every = time.time(), 0, max(1, args.count // 10)
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for index, status, detail in pool.imap_unordered(run_case, jobs, chunksize=4):
            counts[status] += 1
            if status == "skipped":
                skips[detail] = skips.get(detail, 0) + 1
            elif status == "failed":
                failures[index] = detail
            done += 1
            if done % report_every == 0 and done < args.count:
                print("  %d of %d cases, %d failed, %.0f s" % (
                    done, args.count, counts["failed"], time.time() - started), flush=True)
        if failures:
            os.makedirs(args.out, exist_ok=True)
            chosen = sorted(failures)[:max(0, args.minimise)]
            spans = {}
            for index, first, last, detail in pool.imap_unordered(
                    minimise, [(build, seed, i) for i in chosen]):
                if first is not None:
                    spans[index] = (first, last)
                    failures[index] = detail
            for index in sorted(failures):
                folder = keep_failure(args.out, seed, index, failures[index], spans.get(index))
                print("FAILED case %d: %s" % (index, folder))
                for line in failures[index]:
                    print("  " + line)
    for reason, n in sorted(skips.items()):
        print("skipped %d: %s" % (n, reason))
    print("conformance: seed %d: run %d, passed %d, skipped %d, failed %d (%.0f s)" % (
        seed, done, counts["passed"], counts["skipped"], counts["failed"], time.time() - started))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
