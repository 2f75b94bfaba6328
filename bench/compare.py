#!/usr/bin/env python3
"""Side-by-side speed of our decoder against ffmpeg's ALAC decoder and flac -d.

Run by hand from anywhere in the tree:
  bench/compare.py [--rounds N] [--only NAME] [--pin CPU] [--against REV]

1. Builds a Release plug-in and command-line tool in build/bench-release.
2. Makes (once; cached in build/bench-data) two long music-like files from our
   own synthesizer: 10 minutes stereo 16-bit 44.1 kHz and 5 minutes 5.1 24-bit
   48 kHz, encoded as ALAC by ffmpeg and as FLAC by flac -5 from the same PCM.
3. Checks that our raw 16-bit output equals ffmpeg's s16le output byte for byte.
4. Times `zelkalac decode FILE --raw -j 1 -o /dev/null` against
   `ffmpeg -threads 1 -i FILE -f s16le -y /dev/null` and against `flac -d`,
   alternating the two sides over the rounds after a warm-up, and prints each
   side's median seconds, output MB/s and the median per-round ratio peer/ours.
5. Times our decoding path alone (bench/decode_timing.cpp, built against the
   plug-in's objects: the file's packets in memory, decoded pass after pass)
   and prints its nanoseconds per output sample and the cycles per sample of
   the clock the core ran at (measured beside it on a chain of dependent
   adds), with the estimated bound of the fused loop's chains: llvm-mca's
   count of cycles per iteration of the loop's common path (order 8, AVX2
   form) when llvm-mca is installed.
6. Counts, with callgrind on a short file, the instructions per output sample
   of each side's decoding path (ours: the sample procedure and everything
   below it; flac: libFLAC's decoding loop; ffmpeg: avcodec_send_packet) and
   of each whole process.

With --against REV, the build of another revision (made from `git archive REV`
in build/bench-against) is measured beside this one instead of the peers:
the whole decode and the decoding path alone, the two builds alternating
round by round (pinned with --pin), medians and the median of the per-round
ratios, the load average before and after, and both builds' instructions
per sample.
"""
import argparse
import hashlib
import os
import tempfile
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ZELK_BENCH_BUILD", os.path.join(ROOT, "build", "bench-release"))
DATA = os.environ.get("ZELK_BENCH_DATA", os.path.join(ROOT, "build", "bench-data"))

# name: (rate, channels, bits, seconds)
FILES = {
    "stereo16": (44100, 2, 16, 600),
    "surround24": (48000, 6, 24, 300),
}
SHORT = {
    "stereo16-short": (44100, 2, 16, 10),
    "surround24-short": (48000, 6, 24, 5),
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build():
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZELK_BUILD_TESTS=OFF", "-DZELK_BUILD_JAVA=OFF", "-DZELK_BUILD_BENCH=OFF",
         "-DZELK_BUILD_FUZZ=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", BUILD], stdout=subprocess.DEVNULL)
    return find_tool()


def find_tool(build_dir=None):
    build_dir = build_dir or BUILD
    for cand in ("zelkalac", "tools/zelkalac"):
        path = os.path.join(build_dir, cand)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit("compare: the zelkalac tool was not built in " + build_dir)


def build_revision(rev):
    """A Release build of another revision of this repository, from git archive."""
    src = os.path.join(ROOT, "build", "bench-against-src")
    out = os.path.join(ROOT, "build", "bench-against")
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", rev + "^{commit}"],
                            check=True, capture_output=True, text=True).stdout.strip()
    stamp = os.path.join(src, ".revision")
    if not os.path.exists(stamp) or open(stamp).read().strip() != commit:
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True,
                                 capture_output=True).stdout
        run(["tar", "-x", "-C", src], input=archive)
        with open(stamp, "w") as f:
            f.write(commit + "\n")
    run(["cmake", "-S", src, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZELK_BUILD_TESTS=OFF", "-DZELK_BUILD_JAVA=OFF", "-DZELK_BUILD_BENCH=OFF",
         "-DZELK_BUILD_FUZZ=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out], stdout=subprocess.DEVNULL)
    return src, out, commit[:12]


def timing_tool(src, build_dir):
    """bench/decode_timing.cpp of this tree, built against the objects of a build
    whose sources are in src (only the decoder's and container's interfaces,
    which every revision shares)."""
    exe = os.path.join(build_dir, "decode_timing")
    # The stand-in host's build folder: stand_in_host/, host/ in older trees.
    host = os.path.join(build_dir, "stand_in_host")
    if not os.path.isdir(host):
        host = os.path.join(build_dir, "host")
    run(["c++", "-O2", "-std=c++17", "-I" + src, "-I" + os.path.join(src, "tests"),
         os.path.join(ROOT, "bench", "decode_timing.cpp"),
         os.path.join(src, "tests", "support", "track_lookups.cpp"),
         os.path.join(build_dir, "libzelkalac_core.a"), "-L" + host, "-lzelk",
         "-Wl,-rpath," + host, "-ldl", "-o", exe])
    return exe


def decode_timing(exe, m4a, passes=2):
    """ns per sample of the decoding path alone, and the core's clock in GHz."""
    out = subprocess.run(PIN + [exe, m4a, str(passes)], check=True, capture_output=True,
                         text=True).stdout
    fields = dict(kv.split("=") for kv in out.split())
    return float(fields["ns_per_sample"]), float(fields["ghz"]), fields["check"]


def mca_bound(build_dir):
    """llvm-mca's cycles per iteration of the fused loop's common path (order 8,
    AVX2 form) in a build, or None: the smallest loop that a backward branch
    closes over the short-word test of the history and the filter's
    multiplies, branches left out."""
    mca = shutil.which("llvm-mca") or shutil.which("llvm-mca-14")
    obj = None
    for dirpath, _, files in os.walk(build_dir):
        if "fused_channel.cpp.o" in files:
            obj = os.path.join(dirpath, "fused_channel.cpp.o")
    if not mca or not obj:
        return None
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", obj], check=True,
                          capture_output=True, text=True).stdout
    body = []
    inside = False
    for line in text.splitlines():
        if line.endswith(">:"):
            inside = "FusedAvx2<8u, false>" in line
            continue
        if inside and "\t" in line:
            address = int(line.split(":")[0], 16)
            body.append((address, line.split("\t", 1)[1].split("#")[0].strip()))
    loop = None
    for address, ins in body:
        parts = ins.split()
        if len(parts) < 2 or not parts[0].startswith("j") or parts[0] == "jmp":
            continue
        try:
            target = int(parts[1], 16)
        except ValueError:
            continue
        if target >= address:
            continue
        inner = [i for a, i in body if target <= a <= address]
        if any("$0x3fffff80" in i for i in inner) and any("vpmulld" in i for i in inner):
            if loop is None or len(inner) < len(loop):
                loop = inner
    if loop is None:
        return None
    loop = [ins for ins in loop if not ins.startswith("j")]
    with tempfile.NamedTemporaryFile("w", suffix=".s", delete=False) as f:
        f.write("\n".join(loop) + "\n")
        path = f.name
    try:
        res = subprocess.run([mca, "-mcpu=znver3", "-iterations=200", "-timeline=false",
                              "-resource-pressure=false", "-instruction-info=false", path],
                             capture_output=True, text=True)
    finally:
        os.remove(path)
    m = re.search(r"Total Cycles:\s+(\d+)", res.stdout)
    return (int(m.group(1)) / 200.0, len(loop)) if m else None


def synth_tool():
    exe = os.path.join(DATA, "synth_music")
    src = os.path.join(ROOT, "bench", "synth_music.c")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        run(["cc", "-O2", "-o", exe, src, "-lm"])
    return exe


def make_files(name, shape, with_flac=True):
    """ALAC and FLAC encodings of the same synthesized PCM, made once."""
    rate, channels, bits, seconds = shape
    m4a = os.path.join(DATA, name + ".m4a")
    flac = os.path.join(DATA, name + ".flac")
    if os.path.exists(m4a) and (os.path.exists(flac) or not with_flac):
        return m4a, flac
    raw = os.path.join(DATA, name + ".raw")
    with open(raw, "wb") as out:
        run([synth_tool(), str(rate), str(channels), str(bits), str(seconds)], stdout=out)
    layout = {1: "mono", 2: "stereo", 6: "5.1"}[channels]
    fmt = "s16le" if bits == 16 else "s24le"
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", fmt, "-ar", str(rate),
         "-ac", str(channels), "-channel_layout", layout, "-i", raw, "-c:a", "alac",
         m4a + ".tmp.m4a"])
    if with_flac:
        run(["flac", "-s", "-f", "-5", "--force-raw-format", "--endian=little", "--sign=signed",
             "--channels=%d" % channels, "--bps=%d" % bits, "--sample-rate=%d" % rate,
             "-o", flac + ".tmp", raw])
        os.replace(flac + ".tmp", flac)
    os.replace(m4a + ".tmp.m4a", m4a)
    os.remove(raw)
    return m4a, flac


def ours_cmd(tool, m4a, out="/dev/null"):
    # One thread, as the peers: ffmpeg -threads 1 and flac; bench/parallel.py
    # measures the threads. 16-bit output, compared with ffmpeg's s16le, also
    # for the 24-bit file (whose default output would be 24-bit). -f: the
    # checked output is written again on every run.
    return [tool, "decode", m4a, "--raw", "--format", "s16", "-f", "-j", "1", "-o", out]


def ffmpeg_cmd(m4a, out="/dev/null"):
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", m4a,
            "-f", "s16le", "-y", out]


def flac_cmd(flac, out="/dev/null"):
    return ["flac", "-s", "-d", "-f", "-o", out, flac]


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def check_bit_exact(tool, name, m4a, shape):
    rate, channels, bits, seconds = shape
    a = os.path.join(DATA, name + ".ours.raw")
    b = os.path.join(DATA, name + ".ffmpeg.raw")
    try:
        run(ours_cmd(tool, m4a, a))
        run(ffmpeg_cmd(m4a, b))
        size_a, size_b = os.path.getsize(a), os.path.getsize(b)
        same = size_a == size_b and sha256_of(a) == sha256_of(b)
    finally:
        for p in (a, b):
            if os.path.exists(p):
                os.remove(p)
    expected = rate * seconds * channels * 2
    print("  bit-exact against ffmpeg s16le: %s (%d bytes ours, %d ffmpeg, %d expected)"
          % ("yes" if same else "NO", size_a, size_b, expected))
    return same


PIN = []  # taskset prefix when --pin is given


def time_once(cmd):
    cmd = PIN + cmd
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def decoding_path(exe, m4a, rounds, build_dir):
    """Our decoding path alone: median ns and cycles per sample over the rounds."""
    ns, cycles = [], []
    for _ in range(rounds):
        t, ghz, _ = decode_timing(exe, m4a)
        ns.append(t)
        cycles.append(t * ghz)
    bound = mca_bound(build_dir)
    print("  decoding path alone:   %.3f ns/sample, %.1f cycles/sample (median of %d; core"
          " clock %.2f GHz)%s" % (statistics.median(ns), statistics.median(cycles), rounds,
                                   statistics.median(cycles) / statistics.median(ns),
                                   "; fused loop's estimated bound %.1f cycles/sample (llvm-mca,"
                                   " znver3, %d instructions a pass)" % bound if bound else ""))


def against(label, old_tool, new_tool, old_exe, new_exe, m4a, rounds):
    """The two builds alternating round by round: whole decode, then the
    decoding path alone."""
    time_once(ours_cmd(old_tool, m4a))  # warm-up
    time_once(ours_cmd(new_tool, m4a))
    whole = {"old": [], "new": []}
    path = {"old": [], "new": []}
    cycles = {"old": [], "new": []}
    checks = set()
    for r in range(rounds):
        order = ("old", "new") if r % 2 == 0 else ("new", "old")
        for side in order:
            tool = old_tool if side == "old" else new_tool
            whole[side].append(time_once(ours_cmd(tool, m4a)))
        for side in order:
            t, ghz, check = decode_timing(old_exe if side == "old" else new_exe, m4a)
            path[side].append(t)
            cycles[side].append(t * ghz)
            checks.add(check)
    med = statistics.median
    ratios = [a / b for a, b in zip(whole["old"], whole["new"])]
    print("  whole decode:          old %.3f s | new %.3f s | old/new %.3f (rounds %s)"
          % (med(whole["old"]), med(whole["new"]), med(ratios),
             " ".join("%.2f" % x for x in ratios)))
    ratios = [a / b for a, b in zip(path["old"], path["new"])]
    print("  decoding path alone:   old %.3f ns, %.1f cycles | new %.3f ns, %.1f cycles per"
          " sample | old/new %.3f (rounds %s)%s"
          % (med(path["old"]), med(cycles["old"]), med(path["new"]), med(cycles["new"]),
             med(ratios), " ".join("%.2f" % x for x in ratios),
             "" if len(checks) == 1 else "; OUTPUTS DIFFER"))
    return len(checks) == 1


def duel(label, ours, peer, rounds, ours_bytes, peer_bytes):
    time_once(ours)  # warm-up: page cache, dynamic loader
    time_once(peer)
    mine, theirs, ratios = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            a = time_once(ours)
            b = time_once(peer)
        else:
            b = time_once(peer)
            a = time_once(ours)
        mine.append(a)
        theirs.append(b)
        ratios.append(b / a)
    m, t = statistics.median(mine), statistics.median(theirs)
    print("  %-22s ours %7.3f s %8.1f MB/s | %-9s %7.3f s %8.1f MB/s | ratio %s/ours %.2f"
          " (rounds %s)" % ("vs " + label + ":", m, ours_bytes / m / 1e6, label, t,
                            peer_bytes / t / 1e6, label, statistics.median(ratios),
                            " ".join("%.2f" % x for x in ratios)))
    return statistics.median(ratios)


def callgrind_total_and(cmd, function, outfile):
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + outfile] + cmd,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", outfile], check=True,
                          capture_output=True, text=True).stdout
    os.remove(outfile)
    total = None
    m = re.search(r"^\s*([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS", text, re.M)
    if m:
        total = int(m.group(1).replace(",", ""))
    inner = None
    if function:
        for line in text.splitlines():
            if re.search(r"\b" + function + r"\b", line):
                inner = int(line.split()[0].replace(",", ""))
                break
    return total, inner


# The function of each side below which its decoding runs: our sample
# procedure, libFLAC's decoding loop, ffmpeg's packet entry to the decoder.
DECODING_PATH = {
    "ours": "AlacStreamProc",
    "flac": "FLAC__stream_decoder_process_until_end_of_stream",
    "ffmpeg": "avcodec_send_packet",
}


def instructions(tool, name, shape, old_tool=None):
    rate, channels, bits, seconds = shape
    m4a, flac = make_files(name, shape)
    samples = rate * seconds * channels
    out = os.path.join(DATA, "callgrind.out")
    if old_tool:
        sides = [("ours", ours_cmd(old_tool, m4a)), ("ours", ours_cmd(tool, m4a))]
        names = ["old", "new"]
    else:
        sides = [("ours", ours_cmd(tool, m4a)), ("flac", flac_cmd(flac)),
                 ("ffmpeg", ffmpeg_cmd(m4a))]
        names = [side for side, _ in sides]
    parts = []
    for (side, cmd), label in zip(sides, names):
        total, inner = callgrind_total_and(cmd, DECODING_PATH[side], out)
        parts.append("%s %s / %.2f" % (label, "%.2f" % (inner / samples) if inner else "n/a",
                                       total / samples))
    print("  %-17s instructions per output sample (decoding path / whole process): %s"
          % (name + ":", "; ".join(parts)))


def machine():
    """The processor and the vector units the decoder's run-time choice takes."""
    model, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "unknown":
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    if {"avx2", "bmi1", "bmi2", "abm", "movbe"} <= flags:
        units = "AVX2 (with BMI, BMI2, LZCNT, MOVBE)"
    elif "sse4_1" in flags:
        units = "SSE4.1"
    else:
        units = "none (portable code)"
    return "%s; %d processors; vector units: %s" % (model, os.cpu_count() or 0, units)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", choices=sorted(FILES), help="one file only")
    parser.add_argument("--no-build", action="store_true", help="use the existing build")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--pin", type=int, metavar="CPU",
                        help="run every timed command on this processor (taskset), so that"
                             " both sides meet the same conditions on a busy machine")
    parser.add_argument("--against", metavar="REV",
                        help="measure the build of this git revision beside this one"
                             " (instead of the peers), alternating round by round")
    args = parser.parse_args()
    for tool in ("ffmpeg", "flac", "valgrind", "cmake", "cc"):
        if not shutil.which(tool):
            sys.exit("compare: %s is needed (scripts/setup.sh installs it)" % tool)
    os.makedirs(DATA, exist_ok=True)
    if args.pin is not None:
        PIN.extend(["taskset", "-c", str(args.pin)])
    tool = find_tool() if args.no_build else build()
    exe = timing_tool(ROOT, BUILD)
    old_tool = old_exe = None
    if args.against:
        old_src, old_build, commit = build_revision(args.against)
        old_tool = find_tool(old_build)
        old_exe = timing_tool(old_src, old_build)
    print("machine: " + machine())
    print("load average before: " + load_average())
    if args.against:
        print("old: %s (build/bench-against); new: this tree (%s)" % (commit, BUILD))
    ok = True
    for name, shape in FILES.items():
        if args.only and name != args.only:
            continue
        rate, channels, bits, seconds = shape
        m4a, flac = make_files(name, shape)
        print("%s: %d s, %d channels, %d-bit, %d Hz; ALAC %.1f MB, FLAC %.1f MB" % (
            name, seconds, channels, bits, rate, os.path.getsize(m4a) / 1e6,
            os.path.getsize(flac) / 1e6))
        if not check_bit_exact(tool, name, m4a, shape):
            ok = False
            continue
        frames = rate * seconds
        ours_bytes = frames * channels * 2
        if args.against:
            ok = against(name, old_tool, tool, old_exe, exe, m4a, args.rounds) and ok
            continue
        duel("ffmpeg", ours_cmd(tool, m4a), ffmpeg_cmd(m4a), args.rounds, ours_bytes,
             ours_bytes)
        duel("flac", ours_cmd(tool, m4a), flac_cmd(flac), args.rounds, ours_bytes,
             frames * channels * bits // 8)
        decoding_path(exe, m4a, args.rounds, BUILD)
    if args.against:
        bounds = [(side, mca_bound(d)) for side, d in (("old", old_build), ("new", BUILD))]
        print("fused loop's estimated bound (llvm-mca, znver3, order 8 AVX2 form): " +
              "; ".join("%s %s" % (side, "%.1f cycles a pass of %d instructions" % b
                                   if b else "n/a") for side, b in bounds))
    print("load average after: " + load_average())
    if not args.no_callgrind:
        for name, shape in SHORT.items():
            if args.only and not name.startswith(args.only):
                continue
            instructions(tool, name, shape, old_tool)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
