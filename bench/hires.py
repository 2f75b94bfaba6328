#!/usr/bin/env python3
"""What 24-bit output costs beside 16-bit output, and what a run costs before it decodes.

Run by hand from anywhere in the tree:
  bench/hires.py [--rounds N] [--pin CPU] [--against REV] [--no-build] [--no-callgrind]
              [--callgrind-full] [--no-timing]

1. Builds the Release plug-in and tool in build/bench-release, as bench/compare.py
   does; with --against REV also the build of another revision (from git
   archive, in build/bench-against), measured beside it.
2. Makes (once; cached in build/bench-data) two 24-bit files from our
   synthesizer, encoded as ALAC by ffmpeg: 2 minutes of 96 kHz stereo and the
   5 minutes of 48 kHz 5.1 of bench/compare.py; and short ones of the same shapes
   (5 s each, and 10 s of 44.1 kHz stereo 16-bit) for callgrind.
3. Checks that each build's default output (24-bit) is the same bytes as
   every other build's, and its 16-bit output too.
4. Times, for each build, `zelkalac decode FILE --raw -j 1 -o /dev/null` at the
   default format (s24 for these files) against the same with `--format s16`,
   in alternating rounds (the order of the builds and of the two formats
   swapped every round), and prints each side's median seconds and the median
   of the per-round ratios s24/s16.
5. Times the start-up, `zelkalac --version` against a trivial C++ program that
   only links the C++ library (it prints a line through std::cout), in
   alternating rounds of many runs each: the median milliseconds of a run and
   the median of the per-round ratios.
6. Counts, with callgrind, each build's whole-process instructions per output
   sample at the default format and with --format s16, on the short files
   (with --callgrind-full on the timed ones), and the same less the
   instructions of `zelkalac --version` (the start-up, which a short file
   makes large per sample).

With --pin CPU the script runs itself and everything it starts on that
processor (sched_setaffinity, inherited by the programs it runs), so the sides
meet the same conditions on a busy machine. The load average is printed
before and after.
"""
import argparse
import hashlib
import os
import runpy
import statistics
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# bench/compare.py's functions as a namespace (run_name keeps its main from running).
compare = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "compare.py"),
                                                 run_name="compare"))

# name: (rate, channels, bits, seconds)
FILES = {
    "hires96": (96000, 2, 24, 120),
    "surround24": (48000, 6, 24, 300),
}
SHORT = {
    "hires96-short": (96000, 2, 24, 5),
    "surround24-short": (48000, 6, 24, 5),
    "stereo16-short": (44100, 2, 16, 10),
}

TRIVIAL_SOURCE = """#include <iostream>
int main() {
    std::cout << "trivial 1.0" << std::endl;
    return 0;
}
"""


def trivial_program():
    """A C++ program that links the C++ library and does nothing else."""
    exe = os.path.join(compare.DATA, "trivial_cpp")
    src = exe + ".cpp"
    if not os.path.exists(exe):
        with open(src, "w") as f:
            f.write(TRIVIAL_SOURCE)
        compare.run(["c++", "-O2", "-o", exe, src])
    return exe


def spawn_time(cmd):
    """Seconds from the start of a program to its end, output discarded."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        start = time.perf_counter()
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
    if status != 0:
        sys.exit("hires: %s failed (status %d)" % (" ".join(cmd), status))
    return elapsed


def decode_cmd(tool, m4a, fmt, out="/dev/null"):
    cmd = [tool, "decode", m4a, "--raw", "-f", "-j", "1", "-o", out]
    return cmd + (["--format", fmt] if fmt else [])


def digest_of(cmd, path):
    compare.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    os.remove(path)
    return h.hexdigest()


def same_outputs(builds, name, m4a):
    """Whether every build writes the same bytes, at the default format and in s16."""
    out = os.path.join(compare.DATA, name + ".hires.raw")
    ok = True
    for fmt in ("", "s16"):
        digests = {label: digest_of(decode_cmd(tool, m4a, fmt, out), out)
                   for label, tool in builds}
        same = len(set(digests.values())) == 1
        ok = ok and same
        print("  %-8s output: %s" % (fmt or "default",
                                    "the same bytes from every build" if same else
                                    "DIFFERS: " + ", ".join("%s %s" % (k, v[:12])
                                                            for k, v in digests.items())))
    return ok


def format_ratio(builds, m4a, rounds):
    """Each build's default (s24) and s16 decode, alternating builds and formats."""
    times = {(label, fmt): [] for label, _ in builds for fmt in ("", "s16")}
    for label, tool in builds:  # warm-up: page cache, dynamic loader
        for fmt in ("", "s16"):
            spawn_time(decode_cmd(tool, m4a, fmt))
    for r in range(rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        formats = ("", "s16") if r % 2 == 0 else ("s16", "")
        for label, tool in order:
            for fmt in formats:
                times[(label, fmt)].append(spawn_time(decode_cmd(tool, m4a, fmt)))
    med = statistics.median
    for label, _ in builds:
        s24, s16 = times[(label, "")], times[(label, "s16")]
        ratios = [a / b for a, b in zip(s24, s16)]
        print("  %-5s s24 %.3f s | s16 %.3f s | s24/s16 %.3f (rounds %s)"
              % (label, med(s24), med(s16), med(ratios), " ".join("%.2f" % x for x in ratios)))
    if len(builds) == 2:
        (old, _), (new, _) = builds
        for fmt in ("", "s16"):
            ratios = [a / b for a, b in zip(times[(old, fmt)], times[(new, fmt)])]
            print("  %s/%s at %s: %.3f (rounds %s)" % (old, new, fmt or "the default", med(ratios),
                                                     " ".join("%.2f" % x for x in ratios)))


def startup(builds, rounds, runs):
    """zelkalac --version against the trivial program, alternating round by round."""
    trivial = trivial_program()
    sides = [(label, [tool, "--version"]) for label, tool in builds] + [("c++", [trivial])]
    for _, cmd in sides:
        spawn_time(cmd)
    per_round = {label: [] for label, _ in sides}
    for r in range(rounds):
        order = sides if r % 2 == 0 else sides[::-1]
        for label, cmd in order:
            per_round[label].append(statistics.median(spawn_time(cmd) for _ in range(runs)))
    med = statistics.median
    base = per_round["c++"]
    print("start-up (median of %d runs a round, %d rounds): trivial C++ program %.2f ms"
          % (runs, rounds, med(base) * 1e3))
    for label, _ in builds:
        ratios = [a / b for a, b in zip(per_round[label], base)]
        print("  %-5s zelkalac --version %.2f ms, %.2fx the trivial program (rounds %s)"
              % (label, med(per_round[label]) * 1e3, med(ratios),
                 " ".join("%.2f" % x for x in ratios)))


def callgrind_total(cmd):
    out = os.path.join(compare.DATA, "hires.callgrind.%d.out" % os.getpid())
    total, _ = compare.callgrind_total_and(cmd, None, out)
    return total


def instructions(builds, files):
    for label, tool in builds:
        version = callgrind_total([tool, "--version"])
        parts = []
        for name, shape in files.items():
            rate, channels, bits, seconds = shape
            m4a, _ = compare.make_files(name, shape, with_flac=False)
            samples = rate * seconds * channels
            cells = []
            for fmt in ("", "s16"):
                total = callgrind_total(decode_cmd(tool, m4a, fmt))
                cells.append("%s %.1f (%.1f less start-up)"
                             % (fmt or "default", total / samples, (total - version) / samples))
            parts.append("  %s: %s" % (name, "; ".join(cells)))
        print("%s: instructions per output sample, whole process (--version alone: %.1f M)"
              % (label, version / 1e6))
        print("\n".join(parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--startup-runs", type=int, default=40,
                        help="runs of each program in a start-up round")
    parser.add_argument("--pin", type=int, metavar="CPU")
    parser.add_argument("--against", metavar="REV",
                        help="measure the build of this git revision beside this one")
    parser.add_argument("--no-build", action="store_true", help="use the existing builds")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--no-timing", action="store_true", help="callgrind's counts only")
    parser.add_argument("--callgrind-full", action="store_true",
                        help="count on the timed files instead of the short ones (slow)")
    args = parser.parse_args()
    os.makedirs(compare.DATA, exist_ok=True)
    if args.pin is not None:
        os.sched_setaffinity(0, {args.pin})
    tool = compare.find_tool() if args.no_build else compare.build()
    builds = [("new", tool)]
    if args.against:
        if args.no_build:
            old_tool = compare.find_tool(os.path.join(compare.ROOT, "build", "bench-against"))
            commit = args.against
        else:
            _, old_build, commit = compare.build_revision(args.against)
            old_tool = compare.find_tool(old_build)
        builds = [("old", old_tool), ("new", tool)]
        print("old: %s (build/bench-against); new: this tree (%s)" % (commit, compare.BUILD))
    print("machine: " + compare.machine())
    print("pinned to processor %d" % args.pin if args.pin is not None else "not pinned")
    print("load average before: " + compare.load_average())
    ok = True
    for name, shape in FILES.items() if not args.no_timing else ():
        rate, channels, bits, seconds = shape
        m4a, _ = compare.make_files(name, shape, with_flac=False)
        print("%s: %d s, %d channels, %d-bit, %d Hz; ALAC %.1f MB" % (
            name, seconds, channels, bits, rate, os.path.getsize(m4a) / 1e6))
        if len(builds) > 1:
            ok = same_outputs(builds, name, m4a) and ok
        format_ratio(builds, m4a, args.rounds)
    if not args.no_timing:
        startup(builds, args.rounds, args.startup_runs)
    print("load average after: " + compare.load_average())
    if not args.no_callgrind:
        instructions(builds, FILES if args.callgrind_full else SHORT)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
