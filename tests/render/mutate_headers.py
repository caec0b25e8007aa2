#!/usr/bin/env python3
"""Runs gnarlbox-render on WAV, AIFF and FLAC files with damaged headers and checks what it does.

Each case is a good file (known samples) with one mutation in or near its header: a byte set or
flipped, a size field set to an edge value, a byte inserted or removed, or the file cut short.
The renderer runs caged into a 32-bit float WAV, which holds every input sample exactly. It may
refuse a case (exit 1, one line starting "gnarlbox-render: "); if it exits 0 the output must hold
exactly the good file's samples. Anything else fails: another exit status, a signal, a sanitizer
report, or no exit within the time limit (a hang). The cases come from a fixed seed.

usage: mutate_headers.py RENDERER WORK_FOLDER [--cases N] [--seed S] [--jobs J] [--timeout SECONDS]
"""
import argparse
import array
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys

FRAMES = 600


def le(v, n):
    return v.to_bytes(n, "little")


def be(v, n):
    return v.to_bytes(n, "big")


def chunk(tag, body, big=False):
    data = tag + (be if big else le)(len(body), 4) + body
    return data + (b"\0" if len(body) % 2 else b"")


def test_values(bits, count, rng):
    top = (1 << (bits - 1)) - 1
    values = [-top - 1, top, 0, 1, -1, (top + 1) // 2]
    while len(values) < count:
        values.append(rng.randint(-top - 1, top))
    return values[:count]


def pcm(values, bits, big=False, unsigned_bytes=False):
    size = (bits + 7) // 8
    out = bytearray()
    for v in values:
        word = (v << (8 * size - bits)) & ((1 << (8 * size)) - 1)
        if unsigned_bytes:
            word ^= 0x80
        out += word.to_bytes(size, "big" if big else "little")
    return bytes(out)


def wav(values, channels, bits, extensible=False, extra_chunks=b""):
    size = (bits + 7) // 8
    align = channels * size
    fmt = le(0xFFFE if extensible else 1, 2) + le(channels, 2) + le(48000, 4) + le(48000 * align, 4)
    fmt += le(align, 2) + le(8 * size, 2)
    if extensible:
        fmt += le(22, 2) + le(bits, 2) + le(3 if channels == 2 else 4, 4) + le(1, 2)
        fmt += b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    body = b"WAVE" + extra_chunks + chunk(b"fmt ", fmt) + chunk(b"data", pcm(values, bits, unsigned_bytes=size == 1))
    return b"RIFF" + le(len(body), 4) + body


def extended(rate):
    import math
    mantissa, exponent = math.frexp(rate)
    return be(16383 + exponent - 1, 2) + be(int(mantissa * (1 << 64)), 8)


def aiff(values, channels, bits, compression=None):
    frames = len(values) // channels
    comm = be(channels, 2) + be(frames, 4) + be(bits, 2) + extended(48000.0)
    if compression:
        comm += compression + b"\0\0"
    big = compression != b"sowt"
    body = (b"AIFC" if compression else b"AIFF") + chunk(b"COMM", comm, True)
    body += chunk(b"ANNO", b"take 3", True) + chunk(b"SSND", b"\0" * 8 + pcm(values, bits, big), True)
    return b"FORM" + be(len(body), 4) + body


def read_float_wav(path):
    """Channels and interleaved float samples of a 32-bit float WAV, or None."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    offset, channels, samples = 12, None, None
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
            if struct.unpack("<H", body[14:16])[0] != 32:
                return None
        elif tag == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
            if sys.byteorder != "little":
                samples.byteswap()
        offset += 8 + size + (size & 1)
    if channels is None or samples is None:
        return None
    return channels, list(samples)


class Seed:
    def __init__(self, name, data, values, channels, bits, header_end):
        self.name, self.data, self.channels, self.bits = name, data, channels, bits
        self.header_end = header_end  # mutations land before this byte (and a little after)
        scale = float(1 << (bits - 1))
        self.expected = [v / scale for v in values]


def make_seeds(folder, renderer, rng):
    seeds = []
    shapes = [("wav8-mono", "wav", 1, 8, {}), ("wav16-mono", "wav", 1, 16, {"extra_chunks": chunk(b"LIST", b"INFOnote")}),
              ("wav24-stereo", "wav", 2, 24, {}), ("wav24-extensible", "wav", 2, 24, {"extensible": True}),
              ("aiff16-mono", "aiff", 1, 16, {}), ("aiff24-stereo", "aiff", 2, 24, {}),
              ("aifc-sowt", "aiff", 1, 16, {"compression": b"sowt"}), ("flac16-mono", "flac", 1, 16, {}),
              ("flac24-stereo", "flac", 2, 24, {})]
    for name, kind, channels, bits, extra in shapes:
        values = test_values(bits, FRAMES * channels, rng)
        if kind == "aiff":
            data = aiff(values, channels, bits, **extra)
            header_end = data.index(b"SSND") + 16
        else:
            data = wav(values, channels, bits, **extra)
            header_end = data.index(b"data") + 8
        if kind == "flac":
            source = os.path.join(folder, name + ".wav")
            open(source, "wb").write(data)
            target = os.path.join(folder, name + ".flac")
            subprocess.run(["sox", source, target], check=True)
            data = open(target, "rb").read()
            header_end = flac_frames_start(data)
        seeds.append(Seed(name, data, values, channels, bits, header_end))
    return seeds


def flac_frames_start(data):
    offset = 4
    while True:
        last, length = data[offset] & 0x80, int.from_bytes(data[offset + 1:offset + 4], "big")
        offset += 4 + length
        if last:
            return offset


EDGE_VALUES = [0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


def mutate(seed, rng):
    # Changes stay inside the header (a changed sample would rightly come back changed); bytes
    # inserted, removed or cut may also land in the first samples.
    data = bytearray(seed.data)
    kind = rng.choice(["byte", "bit", "bit", "field", "insert", "delete", "cut"])
    at = rng.randrange(seed.header_end + (8 if kind in ("insert", "delete", "cut") else 0))
    if kind == "byte":
        data[at] = rng.randrange(256)
    elif kind == "bit":
        data[at] ^= 1 << rng.randrange(8)
    elif kind == "field":
        width = rng.choice([2, 4])
        at = min(at, seed.header_end - width)
        value = rng.choice(EDGE_VALUES + [int.from_bytes(data[at:at + width], "little") + rng.choice([-2, -1, 1, 2])])
        value &= (1 << (8 * width)) - 1
        data[at:at + width] = value.to_bytes(width, rng.choice(["little", "big"]))
    elif kind == "insert":
        data[at:at] = bytes([rng.randrange(256)])
    elif kind == "delete":
        del data[at]
    else:
        del data[rng.choice([at, rng.randrange(len(data))]):]
    return kind, bytes(data)


def run_case(args, seed, index, kind, data):
    folder = args.work
    suffix = ".wav" if seed.name.startswith("wav") else ".aiff" if seed.name.startswith("ai") else ".flac"
    source = os.path.join(folder, "case%05d%s" % (index, suffix))
    output = os.path.join(folder, "case%05d-out.wav" % index)
    open(source, "wb").write(data)
    label = "case %d (%s, %s mutation)" % (index, seed.name, kind)
    try:
        result = subprocess.run([args.renderer, "--caged", "--bits", "32", source, output], capture_output=True,
                                text=True, errors="replace", timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return "hang", label + ": no exit within %g s (kept as %s)" % (args.timeout, source)

    problem = None
    if "Sanitizer" in result.stderr or "runtime error:" in result.stderr:
        problem = "sanitizer report: " + result.stderr[-2000:]
    elif result.returncode == 1:
        if not result.stderr.startswith("gnarlbox-render: ") or result.stderr.count("\n") != 1:
            problem = "refused without one line: %r" % result.stderr
        elif os.path.exists(output):
            problem = "refused but left an output"
    elif result.returncode != 0:
        problem = "exit status %d: %s" % (result.returncode, result.stderr[-500:])
    else:
        got = read_float_wav(output)
        if got is None:
            problem = "exit 0 but the output is no float WAV"
        elif got[0] != seed.channels:
            problem = "exit 0 with %d channels instead of %d" % (got[0], seed.channels)
        elif len(got[1]) != len(seed.expected):
            problem = "exit 0 with %d samples instead of %d" % (len(got[1]), len(seed.expected))
        else:
            wrong = sum(1 for a, b in zip(got[1], seed.expected) if a != b)
            if wrong:
                problem = "exit 0 with %d wrong samples" % wrong
    if os.path.exists(output):
        os.remove(output)
    if problem:
        return "fail", label + ": " + problem + " (kept as %s)" % source
    os.remove(source)
    return "refused" if result.returncode == 1 else "exact", label


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("renderer")
    parser.add_argument("work")
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=20261220)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    rng = random.Random(args.seed)
    seeds = make_seeds(args.work, args.renderer, rng)

    # The good files themselves must come back exactly.
    cases = [(seed, i, "none", seed.data) for i, seed in enumerate(seeds)]
    for i in range(len(seeds), args.cases):
        seed = seeds[i % len(seeds)]
        kind, data = mutate(seed, rng)
        cases.append((seed, i, kind, data))

    counts = {"exact": 0, "refused": 0, "fail": 0, "hang": 0}
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for outcome, text in pool.map(lambda c: run_case(args, *c), cases):
            counts[outcome] += 1
            if outcome in ("fail", "hang"):
                failures.append(text)
    for i, seed in enumerate(seeds):
        if any(text.startswith("case %d " % i) for text in failures):
            failures.insert(0, "the good file %s did not render exactly" % seed.name)

    print("%d cases from seed %d: %d rendered exactly, %d refused, %d failed, %d hung"
          % (len(cases), args.seed, counts["exact"], counts["refused"], counts["fail"], counts["hang"]))
    for text in failures[:40]:
        print("  " + text)
    if not failures:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
