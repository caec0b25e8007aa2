#!/usr/bin/env python3
"""Draws the waveforms of one or more WAV files, one lane each, into a PNG, all lanes on one time
axis (the longest file's). Standard library only. Usage: waveform.py OUT.png TITLE=FILE.wav [TITLE=FILE.wav ...]"""
import struct
import sys
import wave
import zlib

WIDTH, LANE, PAD = 1000, 150, 8
BACKGROUND, AXIS, TRACE = (16, 12, 19), (87, 56, 78), [(234, 255, 0), (255, 0, 142), (255, 255, 229)]


def samples(path):
    with wave.open(path) as w:
        channels, width, frames = w.getnchannels(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(frames)
    if width == 2:
        values = struct.unpack(f"<{len(raw) // 2}h", raw)
        scale = 32768.0
    elif width == 3:
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3)]
        scale = 8388608.0
    elif width == 4:
        values = struct.unpack(f"<{len(raw) // 4}i", raw)
        scale = 2147483648.0
    else:
        raise SystemExit(f"{path}: {8 * width}-bit samples are not supported")
    return [values[i] / scale for i in range(0, len(values), channels)]  # first channel


def png(path, pixels, width, height):
    rows = b"".join(b"\x00" + bytes(c for px in pixels[y * width:(y + 1) * width] for c in px) for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    out, lanes = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
    height = len(lanes) * LANE
    pixels = [BACKGROUND] * (WIDTH * height)
    takes = [(title, path, samples(path)) for title, path in lanes]
    per = max(1, -(-max(len(data) for _, _, data in takes) // WIDTH))  # samples per column, rounded up
    for lane, (title, path, data) in enumerate(takes):
        top, mid, half = lane * LANE, lane * LANE + LANE // 2, LANE // 2 - PAD
        for x in range(WIDTH):
            pixels[mid * WIDTH + x] = AXIS
        for x in range(min(WIDTH, -(-len(data) // per))):
            chunk = data[x * per:(x + 1) * per]
            lo, hi = int(mid - max(chunk) * half), int(mid - min(chunk) * half)
            for y in range(max(top, lo), min(top + LANE, hi + 1)):
                pixels[y * WIDTH + x] = TRACE[lane % len(TRACE)]
        print(f"{title}: {path}")
    png(out, pixels, WIDTH, height)


if __name__ == "__main__":
    main()
