#!/usr/bin/env python3
"""Writes the MIDI fuzzer's seed corpus (midi-corpus/): scripts in the format MidiFuzzer.cpp reads."""
import os
import struct
import sys

HOST_INDEX = dict(x=0, y=1, fuzz=2, starve=3, gate=4, howl=5, sub=6, motion=7, mix=8, output=9, engage=10,
                  latch=11, free=12, invert=13, dive=14, panic=15, roam=16, mode=17, ccX=18, ccY=19, ccTouch=20,
                  ccDive=21, ccPanic=22)
ON, OFF = 239, 0                               # normalised 1 and 0
NAN, NEG_NAN, INF, NEG_INF = 0xf0, 0xf1, 0xf2, 0xf3  # special values
SILENCE, SINE, NOISE, SQUARE = 0, 1, 2, 3
VST3, AAX, LV2, UNNOTIFIED = 0, 1, 2, 3        # write paths


def word(v):
    return struct.pack('<H', v)


def header(mono=False, rate=0):
    return bytes([(1 if mono else 0) | (rate << 1)])


def level(i):
    return i << 2


def block(length, signal=SILENCE, seed=0, hostile=(), events=()):
    out = bytes([0x00]) + (bytes([length - 1]) if length <= 240 else bytes([0xf0]) + word(length - 1))
    out += bytes([signal, seed, len(hostile)])
    for at, kind in hostile:
        out += word(at) + bytes([kind])
    out += bytes([len(events)])
    for position, message in events:
        n = len(message)
        code = n - 1 if n <= 8 else 0xdf + (n + 7) // 8
        room = n if n <= 8 else 8 * (code - 0xdf)
        out += word(position) + bytes([code]) + bytes(message) + bytes(room - n)
    return out


def param(name, code, path=VST3):
    return bytes([0x80 | path, HOST_INDEX[name], code])


def arm(slot):
    return bytes([0xa0 | slot])


def clear():
    return bytes([0xb0])


def kill():
    return bytes([0xc0])


def preset(index):
    return bytes([0xd0 | (index + 4)])


def round_trip():
    return bytes([0xe0])


SEEDS = {
    'learn-touch-note':
        header() + arm(3) + block(64, SINE | level(3), 9, events=[(0, [0x90, 60, 100])])
        + block(512, SINE | level(3), 9, events=[(10, [0x90, 60, 100]), (300, [0x80, 60, 0]), (400, [0x9f, 60, 1])])
        + block(4096, NOISE | level(4), 3, hostile=[(5, 0), (100, 2), (2000, 0x83)], events=[(2000, [0x90, 60, 0])]),
    'learn-xy-controllers':
        header() + arm(1) + block(32, SINE | level(2), 20, events=[(0, [0xb0, 1, 64])])
        + arm(2) + block(32, SINE | level(2), 20, events=[(3, [0xb1, 2, 100])])
        + param('engage', ON)
        + block(1024, SINE | level(3), 40, events=[(i * 60, [0xb0, 1 + (i & 1), (i * 13) & 127]) for i in range(17)])
        + block(1, SINE | level(3), 40) + block(4096, SQUARE | level(6), 1, events=[(4095, [0xb0, 2, 0])]),
    'latch-invert-touch':
        header() + param('latch', ON) + arm(3) + block(16, events=[(0, [0xb0, 20, 0])])
        + block(256, SINE | level(3), 5,
                events=[(0, [0xb0, 20, 1]), (1, [0xb0, 20, 127]), (100, [0xb0, 20, 0]), (101, [0xb0, 20, 5])])
        + param('invert', ON, AAX) + block(256, NOISE | level(3), 5, events=[(50, [0xb0, 20, 0]), (60, [0xb0, 20, 9]), (200, [0xb0, 20, 0])]),
    'midi-kill-dive':
        header() + arm(5) + block(8, events=[(0, [0xb0, 64, 127])]) + arm(4) + block(8, events=[(0, [0x99, 36, 90])])
        + param('engage', ON)
        + block(2048, SINE | level(4), 60, events=[(10, [0x99, 36, 90]), (500, [0xb0, 64, 0]), (501, [0xb0, 64, 1]),
                                                    (600, [0x89, 36, 0])])
        + param('engage', ON) + block(300, SINE | level(4), 60, events=[(0, [0xb0, 64, 0]), (150, [0xb0, 64, 2])])
        + kill() + block(100, SINE | level(3), 2),
    # Malformed data bytes, short messages, sysex, system and channel messages the processor ignores,
    # and events before the block and at its end.
    'malformed-and-system':
        header() + arm(3) + param('ccTouch', 176)
        + block(512, SINE | level(3), 7, events=[
            (0, [0xb0, 0xbc, 0x7f]), (1, [0x90, 0xff, 0x40]), (2, [0x90, 60]), (3, [0xb0]), (4, [0xf0, 1, 2, 3, 0xf7]),
            (5, [0xf0] + list(range(1, 100)) + [0xf7]), (6, [0xf0, 0x7e, 0x7f, 9, 1]), (7, [0xf8]), (8, [0xff, 0x2f, 0]),
            (9, [0xe0, 0, 64]), (10, [0xc0, 5]), (11, [0xd0, 100]), (12, [0xa0, 60, 10]), (13, [0xf7]),
            (14, [0xf2, 1, 2]), (0xfff5, [0x90, 60, 100]), (512, [0x90, 60, 100])]),
    'hostile-input-engaged':
        header(rate=1) + param('engage', ON) + param('free', ON)
        + block(2048, SINE | level(7), 200, hostile=[(0, 0), (1, 1), (2, 2), (3, 3), (4, 0x84), (5, 0x85), (6, 6), (7, 8)])
        + param('mode', 119) + param('mix', 120)
        + block(1500, NOISE | level(6), 11, hostile=[(i * 90, i) for i in range(15)])
        + param('engage', OFF) + block(1000, SQUARE | level(5), 0),
    # Non-finite values through every write path, then engaged blocks (no state saved).
    'nonfinite-parameters':
        header() + param('engage', ON)
        + b''.join(param(name, value, path) for path in (VST3, AAX, LV2, UNNOTIFIED)
                   for name, value in (('x', NAN), ('y', INF), ('fuzz', NEG_INF), ('output', NAN), ('mix', NEG_NAN),
                                       ('howl', INF), ('motion', NAN), ('mode', NAN), ('ccTouch', NAN),
                                       ('ccX', INF), ('latch', NAN)))
        + block(600, SINE | level(3), 12, events=[(0, [0xb0, 0, 5]), (300, [0x90, 0, 0])])
        + param('engage', ON, LV2) + block(600, NOISE | level(4), 12),
    'presets-round-trip-mono':
        header(mono=True, rate=2) + preset(3) + param('engage', ON) + param('roam', ON) + block(4096, SINE | level(3), 30)
        + round_trip() + block(256, SINE | level(3), 30) + preset(-2) + param('engage', ON)
        + block(700, NOISE | level(2), 30) + preset(11) + block(64, NOISE | level(2), 1) + clear() + block(32),
    'every-mode-8k':
        header(rate=3) + param('engage', ON) + param('dive', ON)
        + b''.join(param('mode', m * 79) + block(800, SINE | level(4), 77) for m in range(4))
        + param('panic', ON, LV2) + block(64, SINE | level(4), 1),
}

if __name__ == '__main__':
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'midi-corpus')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + '.midi'), 'wb') as f:
            f.write(data)
