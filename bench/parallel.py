#!/usr/bin/env python3
"""zelkalac decode on many threads: -j 1 against -j N, on one long file and on a folder of files.

Run by hand from anywhere in the tree:  bench/parallel.py [--jobs N] [--rounds R] [--no-build]

1. Builds the Release plug-in and tool in build/bench-release, as bench/compare.py does.
2. Makes (once; cached in build/bench-data) the 10-minute stereo 16-bit file of
   bench/compare.py and a folder of 16 three-minute stereo 16-bit files of
   different seeds, encoded by ffmpeg from our synthesizer's PCM.
3. Checks that -j N writes the bytes -j 1 writes: WAV into a file and raw into a pipe.
4. Times, alternating the two sides over the rounds after a warm-up:
   the long file with -j 1 and -j N, raw into a file and into /dev/null (a
   device: written in order through the queue); the 16 files with -j 1 and
   -j N into a folder (--out-dir); and the peer, ffmpeg's ALAC decoder with
   -threads 1 and -threads N (its frame threads), on the long file. Prints each
   side's median seconds and the median of the per-round ratios.
5. Counts with callgrind the instructions per output sample of -j 1 and -j N on
   a one-minute file, every thread together: the work that splitting adds.
The load average of the machine is printed before and after: other work on
the machine takes processors from -j N, never from -j 1.
"""
import argparse
import os
import runpy
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# bench/compare.py's functions as a namespace (run_name keeps its main from running).
compare = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "compare.py"),
                                                 run_name="compare"))

ALBUM_FILES = 16
ALBUM_SECONDS = 180


def make_seeded(path, rate, channels, bits, seconds, seed):
    """One ALAC file of synthesized music, made once."""
    if os.path.exists(path):
        return path
    raw = path + ".raw"
    with open(raw, "wb") as out:
        compare.run([compare.synth_tool(), str(rate), str(channels), str(bits), str(seconds),
                     str(seed)], stdout=out)
    compare.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar",
                 str(rate), "-ac", str(channels), "-i", raw, "-c:a", "alac", path + ".tmp.m4a"])
    os.replace(path + ".tmp.m4a", path)
    os.remove(raw)
    return path


def album():
    folder = os.path.join(compare.DATA, "album16")
    os.makedirs(folder, exist_ok=True)
    return [make_seeded(os.path.join(folder, "track%02d.m4a" % (i + 1)), 44100, 2, 16,
                        ALBUM_SECONDS, 1000 + i) for i in range(ALBUM_FILES)]


def time_once(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def duel(label, one, many, rounds):
    """Medians of one and many, alternating, and the median per-round ratio one/many."""
    time_once(one)
    time_once(many)
    a, b, ratios = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            x = time_once(one)
            y = time_once(many)
        else:
            y = time_once(many)
            x = time_once(one)
        a.append(x)
        b.append(y)
        ratios.append(x / y)
    print("  %-44s %7.3f s | %7.3f s | speed-up %5.2fx (rounds %s)"
          % (label, statistics.median(a), statistics.median(b), statistics.median(ratios),
             " ".join("%.2f" % v for v in ratios)))
    return statistics.median(ratios)


def same_bytes(a, b):
    return os.path.getsize(a) == os.path.getsize(b) and compare.sha256_of(a) == compare.sha256_of(b)


def check_identical(tool, m4a, jobs, work):
    ok = True
    for raw in (False, True):
        outs = []
        for j in (1, jobs):
            out = os.path.join(work, "check-j%d.%s" % (j, "raw" if raw else "wav"))
            cmd = [tool, "decode", m4a, "-f", "-j", str(j), "-o", out if not raw else "-"]
            if raw:
                cmd.append("--raw")
                with open(out, "wb") as f:
                    subprocess.run(cmd, check=True, stdout=f)
            else:
                subprocess.run(cmd, check=True)
            outs.append(out)
        same = same_bytes(*outs)
        ok = ok and same
        print("  -j %d writes the bytes of -j 1 (%s): %s"
              % (jobs, "raw into a pipe" if raw else "WAV into a file", "yes" if same else "NO"))
        for out in outs:
            os.remove(out)
    return ok


def instructions(tool, m4a, jobs, samples):
    out = os.path.join(compare.DATA, "callgrind.out")
    line = "  instructions per output sample (1-minute file, every thread):"
    for j in (1, jobs):
        total, _ = compare.callgrind_total_and(
            [tool, "decode", m4a, "--raw", "-j", str(j), "-o", "/dev/null"], None, out)
        line += " -j %d %.2f;" % (j, total / samples)
    print(line.rstrip(";"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--no-build", action="store_true", help="use the existing build")
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()
    for tool in ("ffmpeg", "cmake", "cc") + (() if args.no_callgrind else ("valgrind",)):
        if not shutil.which(tool):
            sys.exit("parallel: %s is needed (scripts/setup.sh installs it)" % tool)
    os.makedirs(compare.DATA, exist_ok=True)
    tool = compare.find_tool() if args.no_build else compare.build()
    n = args.jobs
    long_m4a, _ = compare.make_files("stereo16", compare.FILES["stereo16"], with_flac=False)
    tracks = album()
    minute = make_seeded(os.path.join(compare.DATA, "stereo16-minute.m4a"), 44100, 2, 16, 60, 77)
    print("processors: %d; load average before: %.2f %.2f %.2f"
          % ((os.cpu_count() or 0,) + os.getloadavg()))
    ok = True
    with tempfile.TemporaryDirectory(dir=compare.DATA) as work:
        ok = check_identical(tool, long_m4a, n, work)
        out = os.path.join(work, "out.raw")
        print("10-minute stereo 16-bit file (%.1f MB):          -j 1      | -j %d"
              % (os.path.getsize(long_m4a) / 1e6, n))
        duel("raw into a file", [tool, "decode", long_m4a, "-f", "--raw", "-j", "1", "-o", out],
             [tool, "decode", long_m4a, "-f", "--raw", "-j", str(n), "-o", out], args.rounds)
        duel("raw into /dev/null", [tool, "decode", long_m4a, "--raw", "-j", "1", "-o", "/dev/null"],
             [tool, "decode", long_m4a, "--raw", "-j", str(n), "-o", "/dev/null"], args.rounds)
        duel("peer: ffmpeg -threads 1 | -threads %d" % n,
             ["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", long_m4a,
              "-f", "s16le", "-y", "/dev/null"],
             ["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", str(n), "-i", long_m4a,
              "-f", "s16le", "-y", "/dev/null"], args.rounds)
        folder = os.path.join(work, "album")
        os.makedirs(folder)
        print("%d files of %d s, stereo 16-bit (%.1f MB):          -j 1      | -j %d"
              % (ALBUM_FILES, ALBUM_SECONDS, sum(os.path.getsize(t) for t in tracks) / 1e6, n))
        duel("WAV into a folder (--out-dir)",
             [tool, "decode", "-f"] + tracks + ["-j", "1", "--out-dir", folder],
             [tool, "decode", "-f"] + tracks + ["-j", str(n), "--out-dir", folder], args.rounds)
    if not args.no_callgrind:
        instructions(tool, minute, n, 44100 * 60 * 2)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
