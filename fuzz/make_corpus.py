#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from .m4a files.

    fuzz/make_corpus.py [--synth] [--fragments] FILE.m4a ...

For every file: fuzz/corpus/stream/<name>-<control> is the file followed by
the 4 control bytes that fuzz_stream reads from the end of its input (a few
control values: 16-bit and float output, memory block and progressive feed);
fuzz/corpus/packet/<name>-pN is the file's 24-byte configuration record
followed by packet N (the first packets, one from the middle, the last).

--synth first makes a handful of short extra files with ffmpeg from our own
music-like signal (bench/synth_music.c) in a temporary directory: mono to 7.1,
16 and 24 bits, short frames, high predictor orders, verbatim frames, silence,
and the movie box first, so that every element type and payload variant the
encoder writes is among the seeds. --fragments makes only fragmented ones (the
packet seeds of a fragmented file come from its movie box's own packets).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

CONTROLS = (0x00000000, 0x00000001, 0x00000046, 0x000000e7)


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size < 8 or pos + size > end:
            return
        yield kind, pos + 8, pos + size
        pos += size


def find(data, start, end, path):
    for kind, body, stop in boxes(data, start, end):
        if kind == path[0]:
            if len(path) == 1:
                return body, stop
            found = find(data, body, stop, path[1:])
            if found:
                return found
    return None


def alac_track(data):
    """(configuration record, list of packets) of the first ALAC track."""
    moov = find(data, 0, len(data), [b"moov"])
    for kind, body, stop in boxes(data, *moov):
        if kind != b"trak":
            continue
        stbl = find(data, body, stop, [b"mdia", b"minf", b"stbl"])
        if not stbl:
            continue
        stsd = find(data, *stbl, [b"stsd"])
        entry = stsd[0] + 8
        size, kind = struct.unpack(">I4s", data[entry:entry + 8])
        if kind != b"alac":
            continue
        cookie = data[entry + 36:entry + size]
        if cookie[4:8] == b"frma":
            cookie = cookie[12:]
        if cookie[4:8] == b"alac":
            cookie = cookie[12:]
        config = cookie[:24]
        b, e = find(data, *stbl, [b"stsz"])
        uniform, count = struct.unpack(">II", data[b + 4:b + 12])
        sizes = ([uniform] * count if uniform else
                 list(struct.unpack(">%dI" % count, data[b + 12:b + 12 + 4 * count])))
        b, e = find(data, *stbl, [b"stco"])
        n = struct.unpack(">I", data[b + 4:b + 8])[0]
        chunks = struct.unpack(">%dI" % n, data[b + 8:b + 8 + 4 * n])
        b, e = find(data, *stbl, [b"stsc"])
        n = struct.unpack(">I", data[b + 4:b + 8])[0]
        runs = [struct.unpack(">III", data[b + 8 + 12 * i:b + 20 + 12 * i]) for i in range(n)]
        packets, index = [], 0
        for c in range(len(chunks)):
            per = [r[1] for r in runs if r[0] <= c + 1][-1]
            offset = chunks[c]
            for _ in range(per):
                if index >= len(sizes):
                    break
                packets.append(data[offset:offset + sizes[index]])
                offset += sizes[index]
                index += 1
        return config, packets
    raise ValueError("no ALAC track")


def write(path, blob):
    with open(path, "wb") as f:
        f.write(blob)


def add_file(path):
    name = os.path.splitext(os.path.basename(path))[0]
    data = open(path, "rb").read()
    # Large files get two control values only, to keep the corpus small.
    for control in CONTROLS if len(data) < 65536 else CONTROLS[1:3]:
        write(os.path.join(CORPUS, "stream", "%s-%08x" % (name, control)),
              data + struct.pack("<I", control))
    config, packets = alac_track(data)
    picks = sorted({0, 1, len(packets) // 2, len(packets) - 1} & set(range(len(packets))))
    for n in picks:
        write(os.path.join(CORPUS, "packet", "%s-p%d" % (name, n)), config + packets[n])
    print("%s: %d packets, seeds for packets %s" % (name, len(packets), picks))


# Fragmented files (--fragments): the movie box with the first fragment's
# packets, empty movie box tables with a global index, a fragment per packet.
FRAGMENT_PLANS = [
    ("syn_stereo16_frag_keyframe", 44100, 2, 16, 0.3, "stereo",
     ["-movflags", "+frag_keyframe", "-frag_duration", "100000"]),
    ("syn_mono24_dash_sidx", 22050, 1, 24, 0.3, "mono",
     ["-movflags", "+dash+global_sidx", "-frag_duration", "100000"]),
    ("syn_51_16_frag_every_frame", 48000, 6, 16, 0.1, "5.1", ["-movflags", "+frag_every_frame"]),
]


def synth_files(tmp, fragments_only=False):
    exe = os.path.join(tmp, "synth_music")
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(ROOT, "bench", "synth_music.c"),
                    "-lm"], check=True)
    # name, rate, channels, bits, seconds, layout, extra encoder options
    plans = [
        ("syn_mono16", 8000, 1, 16, 0.4, "mono", []),
        ("syn_stereo16", 44100, 2, 16, 0.2, "stereo", []),
        ("syn_stereo24", 44100, 2, 24, 0.1, "stereo", []),
        ("syn_3ch16", 22050, 3, 16, 0.1, "3.0", []),
        ("syn_51_16", 48000, 6, 16, 0.1, "5.1", []),
        ("syn_71_24", 48000, 8, 24, 0.05, "7.1(wide)", []),
        ("syn_stereo16_order30", 44100, 2, 16, 0.1, "stereo",
         ["-min_prediction_order", "30", "-max_prediction_order", "30"]),
        ("syn_stereo16_verbatim", 44100, 2, 16, 0.1, "stereo", ["-compression_level", "0"]),
        ("syn_stereo16_faststart", 44100, 2, 16, 0.15, "stereo", ["-movflags", "+faststart"]),
    ]
    if fragments_only:
        plans = FRAGMENT_PLANS
    out = []
    for name, rate, ch, bits, sec, layout, extra in plans:
        raw = os.path.join(tmp, name + ".raw")
        with open(raw, "wb") as f:
            subprocess.run([exe, str(rate), str(ch), str(bits), str(sec)], stdout=f, check=True)
        m4a = os.path.join(tmp, name + ".m4a")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "s16le" if bits == 16 else "s24le", "-ar", str(rate),
                        "-ac", str(ch), "-channel_layout", layout, "-i", raw,
                        "-c:a", "alac"] + extra + [m4a], check=True)
        out.append(m4a)
    if fragments_only:
        return out
    # Silence: long zero runs.
    m4a = os.path.join(tmp, "syn_silence.m4a")
    raw = os.path.join(tmp, "silence.raw")
    write(raw, bytes(4 * 8820))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le",
                    "-ar", "44100", "-ac", "2", "-i", raw, "-c:a", "alac", m4a], check=True)
    out.append(m4a)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--synth", action="store_true")
    parser.add_argument("--fragments", action="store_true",
                        help="make only the fragmented extra files")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    os.makedirs(os.path.join(CORPUS, "stream"), exist_ok=True)
    os.makedirs(os.path.join(CORPUS, "packet"), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        files = list(args.files) + (synth_files(tmp) if args.synth else [])
        files += synth_files(tmp, fragments_only=True) if args.fragments else []
        for path in files:
            add_file(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
