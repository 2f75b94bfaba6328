#!/usr/bin/env python3
"""Peak resident memory of decoding a 1-hour stereo file, against its sample tables.

Run by hand:  bench/peak_memory.py   (after bench/compare.py has built build/bench-release)

Makes (once, cached in build/bench-data) one hour of stereo 16-bit 44.1 kHz
music-like audio as ALAC, then decodes it with
`zelkalac decode FILE --raw -o /dev/null` under `/usr/bin/time -v`, and the
same for a 10-second file, so that the fixed cost of the process and its
libraries can be told apart from what grows with the track. Prints the peak
resident set sizes next to the bytes of the track's sample tables (the
packet sizes, time-to-sample, sample-to-chunk and chunk offset entries the
plug-in keeps in memory while it plays).
"""
import os
import re
import runpy
import struct
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# bench/compare.py's functions as a namespace (run_name keeps its main from running).
compare = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "compare.py"),
                                                 run_name="compare"))


def boxes(f, start, end):
    pos = start
    while pos + 8 <= end:
        f.seek(pos)
        size, kind = struct.unpack(">I4s", f.read(8))
        if size < 8:
            return
        yield kind, pos + 8, pos + size
        pos += size


def table_bytes(path):
    """Bytes of the in-memory sample tables of the file's first track."""
    total = {}
    with open(path, "rb") as f:
        end = os.path.getsize(path)

        def walk(start, stop):
            for kind, body, box_end in boxes(f, start, stop):
                if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
                    walk(body, box_end)
                elif kind in (b"stts", b"stsc", b"stco", b"stsz") and kind not in total:
                    f.seek(body + 4)
                    if kind == b"stsz":
                        uniform, count = struct.unpack(">II", f.read(8))
                        total[kind] = (0 if uniform else count) * 4
                    else:
                        count = struct.unpack(">I", f.read(4))[0]
                        total[kind] = count * {b"stts": 8, b"stsc": 8, b"stco": 4}[kind]
        walk(0, end)
    return total


def peak_rss_kb(cmd):
    run = subprocess.run(["/usr/bin/time", "-v"] + cmd, check=True, capture_output=True,
                         text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    return int(m.group(1))


def main():
    if not os.path.exists("/usr/bin/time"):
        sys.exit("peak_memory: /usr/bin/time is needed (Debian package time; scripts/setup.sh)")
    os.makedirs(compare.DATA, exist_ok=True)
    tool = compare.find_tool()
    hour, _ = compare.make_files("stereo16-hour", (44100, 2, 16, 3600), with_flac=False)
    short, _ = compare.make_files("stereo16-short", compare.SHORT["stereo16-short"])
    tables = table_bytes(hour)
    table_total = sum(tables.values())
    big = peak_rss_kb(compare.ours_cmd(tool, hour))
    small = peak_rss_kb(compare.ours_cmd(tool, short))
    peer = peak_rss_kb(compare.ffmpeg_cmd(hour))
    print("1-hour stereo 16-bit file: %.1f MB; sample tables %.1f kB (%s)" % (
        os.path.getsize(hour) / 1e6, table_total / 1e3,
        ", ".join("%s %d" % (k.decode(), v) for k, v in sorted(tables.items()))))
    print("peak RSS: %d kB decoding 1 hour, %d kB decoding 10 s: %+d kB for the longer track,"
          " whose sample tables take %.0f kB; ffmpeg: %d kB" % (big, small, big - small,
                                                                table_total / 1024, peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
