#!/usr/bin/env python3
"""Writes demo/phrase.mid: a short clean-guitar phrase (GM program 28, electric guitar clean)
for the demo renders. Standard library only: the file is built byte by byte."""
import struct
import sys
from pathlib import Path

TICKS = 480  # per quarter note
TEMPO_US = 600000  # 100 bpm


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


# (start in eighths, length in eighths, notes, velocity): a riff, a bend-less lick, two chords
# left to ring, and a low single note with room for the tail.
PHRASE = [
    (0, 1, [40], 100), (1, 1, [47], 90), (2, 1, [52], 95), (3, 1, [55], 85),
    (4, 2, [57], 100), (6, 1, [55], 80), (7, 1, [52], 90),
    (8, 4, [40, 47, 52, 55, 59, 64], 105),
    (12, 1, [64], 95), (13, 1, [67], 90), (14, 2, [69], 100),
    (16, 4, [45, 52, 57, 61, 64], 100),
    (20, 8, [40], 110),
]


def track():
    events = []
    for start, length, notes, velocity in PHRASE:
        on = start * TICKS // 2
        off = (start + length) * TICKS // 2 - 10
        for n in notes:
            events.append((on, bytes([0x90, n, velocity])))
            events.append((off, bytes([0x80, n, 0])))
    events.sort(key=lambda e: (e[0], e[1][0] != 0x80))

    data = bytearray()
    data += var_len(0) + b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big")
    data += var_len(0) + bytes([0xC0, 27])  # program 28 (zero-based 27): clean electric guitar
    now = 0
    for tick, message in events:
        data += var_len(tick - now) + message
        now = tick
    data += var_len(TICKS * 2) + b"\xff\x2f\x00"
    return bytes(data)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "demo" / "phrase.mid")
    body = track()
    smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(body)) + body
    out.write_bytes(smf)
    print(f"wrote {out} ({len(smf)} bytes)")


if __name__ == "__main__":
    main()
