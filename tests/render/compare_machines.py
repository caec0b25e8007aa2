#!/usr/bin/env python3
"""The same files rendered by two builds of the renderer (this machine's and another CPU's, under an
emulator) must come out the same, byte for byte: every factory preset, settings off the round values,
all four creatures, free run at one-sample blocks, mono and stereo, 16- and 24-bit and float input.

    compare_machines.py RENDER_A RENDER_B WORK_FOLDER
"""
import concurrent.futures
import math
import os
import random
import struct
import subprocess
import sys
import wave


def phrase(rate, seconds, channels, seed):
    """Plucked notes with a little noise, each channel its own: something for the gate, the envelope and
    the divider to follow, with silences between the notes."""
    rng = random.Random(seed)
    frames = []
    notes = [82.4, 110.0, 146.8, 196.0, 329.6]
    for n in range(int(rate * seconds)):
        t = n / rate
        note = int(t / 0.4)
        f = notes[note % len(notes)]
        since = t - 0.4 * note
        level = 0.0 if since > 0.3 else 0.7 * math.exp(-since * 9.0)
        frame = []
        for c in range(channels):
            v = level * (math.sin(2 * math.pi * f * t * (1 + 0.003 * c)) + 0.3 * math.sin(6 * math.pi * f * t))
            frame.append(max(-1.0, min(1.0, v * 0.8 + rng.uniform(-1e-3, 1e-3))))
        frames.append(frame)
    return frames


def write_pcm(path, rate, frames, bits):
    scale = (1 << (bits - 1)) - 1
    with wave.open(path, "wb") as w:
        w.setnchannels(len(frames[0]))
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        data = bytearray()
        for frame in frames:
            for v in frame:
                data += int(round(v * scale)).to_bytes(bits // 8, "little", signed=True)
        w.writeframes(bytes(data))


def write_float(path, rate, frames):
    channels = len(frames[0])
    data = b"".join(struct.pack("<%df" % channels, *frame) for frame in frames)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


ODD = ["x=0.613", "y=0.347", "fuzz=0.537", "starve=0.291", "gate=0.173", "howl=0.417", "sub=0.263",
       "motion=0.389", "mix=0.871"]


def cases():
    inputs = ["mono16", "stereo24", "stereofloat"]
    for preset in range(1, 7):
        for name in inputs:
            yield f"preset{preset}-{name}", name, ["--preset", str(preset)]
    yield "output-7.3", "stereofloat", ["--set", "output=-7.3", "--bits", "32"]
    yield "output-7.25", "mono16", ["--preset", "2", "--set", "output=-7.25"]
    for mode in range(4):
        args = [a for setting in ODD for a in ("--set", setting)]
        yield f"odd-mode{mode}", "stereo24", args + ["--set", f"mode={mode}", "--set", "output=-7.3", "--bits", "32"]
    yield "radio-free-block1", "mono16", ["--preset", "3", "--set", "free=on", "--block", "1", "--tail", "0.5"]
    yield "blackout-roam-dive", "stereo24", ["--preset", "5", "--set", "roam=on", "--set", "dive=on",
                                            "--block", "37", "--bits", "16"]
    yield "swarm-44k1", "stereo44k", ["--preset", "4", "--set", "roam=on", "--set", "free=on"]


def main():
    render_a, render_b, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    sources = {
        "mono16": (48000, 1, lambda p, r, f: write_pcm(p, r, f, 16)),
        "stereo24": (48000, 2, lambda p, r, f: write_pcm(p, r, f, 24)),
        "stereofloat": (48000, 2, write_float),
        "stereo44k": (44100, 2, lambda p, r, f: write_pcm(p, r, f, 24)),
    }
    for seed, (name, (rate, channels, write)) in enumerate(sources.items()):
        write(os.path.join(work, name + ".wav"), rate, phrase(rate, 2.0, channels, seed))

    def render(case):
        name, source, args = case
        outputs = []
        for which, program in (("a", render_a), ("b", render_b)):
            out = os.path.join(work, f"{name}-{which}.wav")
            done = subprocess.run([program, *args, os.path.join(work, source + ".wav"), out],
                                  capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                return name, f"{program} failed ({done.returncode}): {done.stderr.strip()}"
            with open(out, "rb") as f:
                outputs.append(f.read())
        if outputs[0] != outputs[1]:
            differ = sum(1 for x, y in zip(outputs[0], outputs[1]) if x != y)
            return name, f"differ in {differ} of {len(outputs[0])} bytes"
        return name, None

    failures = 0
    all_cases = list(cases())
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, problem in pool.map(render, all_cases):
            print(f"{name:24} {problem or 'identical'}")
            failures += problem is not None
    print(f"{len(all_cases) - failures} of {len(all_cases)} renders identical")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
