#!/usr/bin/env python3
"""Judges what ardour_session.lua read and rendered through Ardour.

    ardour_check.py REPORT

REPORT holds tab-separated lines: found, streams, control, preset, state, bounce, engage.
Checked, for the VST3 and the LV2:
- Ardour lists the plug-in from the build tree and gives it a mono track's input;
- every parameter, in host order, with its default and range as Ardour shows it: the
  VST3's controls read the plug-in's values (normalised); the LV2's controls are its
  control ports and read the values in their own units, and the plug-in's own values in
  the state Ardour saved with the session match them;
- the six factory presets by name, nothing else;
- the engage control reads back what was set;
- the take bounced through Gnarlbox is the take bit for bit while caged, clearly
  processed (finite, within [-1, 1]) while engaged, and the take again once released,
  after the 4 ms fade-out at most.
"""

import array
import base64
import math
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

URI = "https://gritkiln.org/plugins/gnarlbox"
JUCE_XML_MAGIC = 0x21324356
RATE = 48000
FADE = RATE * 4 // 1000  # the engine's engage fade

# Host order: ID, display name, minimum, maximum, default.
PARAMETERS = [
    ("x", "X / Tear", 0, 1, 0.25),
    ("y", "Y / Instability", 0, 1, 0.25),
    ("fuzz", "Fuzz", 0, 1, 0.55),
    ("starve", "Starve", 0, 1, 0.3),
    ("gate", "Gate", 0, 1, 0.2),
    ("howl", "Howl", 0, 1, 0.3),
    ("sub", "Sub", 0, 1, 0.1),
    ("motion", "Motion", 0, 1, 0.25),
    ("mix", "Mix", 0, 1, 1.0),
    ("output", "Output dB", -24, 0, -9),
    ("engage", "Engage / Touch", 0, 1, 0),
    ("latch", "Latch", 0, 1, 0),
    ("free", "Free Run", 0, 1, 0),
    ("invert", "Invert Touch", 0, 1, 0),
    ("dive", "Dive", 0, 1, 0),
    ("panic", "Kill", 0, 1, 0),
    ("roam", "Roam", 0, 1, 0),
    ("mode", "Creature", 0, 3, 0),
    ("ccX", "ccX", -1, 127, -1),
    ("ccY", "ccY", -1, 127, -1),
    ("ccTouch", "ccTouch", -1, 255, -1),
    ("ccDive", "ccDive", -1, 255, -1),
    ("ccPanic", "ccPanic", -1, 255, -1),
]

PRESETS = ["Thick skin", "Ripped speaker", "Shortwave fever", "Insect parliament", "Power failure", "Subterranean"]

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


def close(a, b):
    return abs(a - b) <= 1e-6 * max(1.0, abs(b))


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is no WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos : pos + 4], struct.unpack("<I", data[pos + 4 : pos + 8])[0]
        body = data[pos + 8 : pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[1] != 1 or fmt[5] != 32:
        raise ValueError(f"{path}: expected mono 32-bit float, got format {fmt}")
    result = array.array("f")
    result.frombytes(samples)
    return result


def lv2_state_values(folder):
    """The PARAM values in the newest state Ardour saved for the plug-in in FOLDER."""
    states = sorted(d for d in os.listdir(folder) if d.startswith("state"))
    if not expect(states, f"no LV2 state saved in {folder}"):
        return {}
    with open(os.path.join(folder, states[-1], "state.ttl"), encoding="utf-8") as f:
        match = re.search(r'<' + re.escape(URI) + r'#state>\s+"+([^"]+)"', f.read())
    if not expect(match, "the saved LV2 state holds no state block"):
        return {}
    block = base64.b64decode("".join(match.group(1).split()))
    magic, length = struct.unpack("<II", block[:8])
    expect(magic == JUCE_XML_MAGIC, "the saved LV2 state is not the plug-in's state block")
    root = ElementTree.fromstring(block[8 : 8 + length].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def check_vst3(controls):
    names = [c[0] for c in controls]
    expect(names == [p[1] for p in PARAMETERS] + ["Bypass"], f"VST3 controls in Ardour: {names}")
    for (pid, name, low, high, default), (_, value, normal, lower, upper) in zip(PARAMETERS, controls):
        normalised = (default - low) / (high - low)
        expect(close(value, normalised) and close(normal, normalised),
               f"VST3 {pid}: Ardour reads {value} (default {normal}), expected {normalised} for {default}")
        expect((lower, upper) == (0, 1), f"VST3 {pid}: range {lower}..{upper}")


def check_lv2(controls, state):
    names = [c[0] for c in controls]
    expect(names == [p[1] for p in PARAMETERS], f"LV2 controls in Ardour: {names}")
    for (pid, _, low, high, default), (_, value, normal, lower, upper) in zip(PARAMETERS, controls):
        expect(close(value, default) and close(normal, default),
               f"LV2 {pid}: Ardour reads {value} (default {normal}), expected {default}")
        expect(close(lower, low) and close(upper, high), f"LV2 {pid}: range {lower}..{upper}, expected {low}..{high}")
        expect(pid in state and close(state[pid], default),
               f"LV2 {pid}: the plug-in's saved value {state.get(pid)}, expected {default}")


def check_audio(fmt, bounces):
    take = read_wav(bounces["input"])
    expect(len(take) >= RATE, f"{fmt}: the take has {len(take)} samples, expected one second")
    expect(max(abs(s) for s in take) > 0.05, f"{fmt}: the take is silent")
    for kind in ("caged", "engaged", "released"):
        out = read_wav(bounces[kind])
        if not expect(len(out) == len(take), f"{fmt} {kind}: {len(out)} samples, the take {len(take)}"):
            return
        if kind == "engaged":
            expect(all(math.isfinite(s) and abs(s) <= 1 for s in out), f"{fmt} engaged: a sample outside [-1, 1]")
            rms = math.sqrt(sum((a - b) ** 2 for a, b in zip(out, take)) / len(take))
            expect(rms > 0.02, f"{fmt} engaged: differs from the take by {rms:.5f} RMS only")
            print(f"  {fmt} engaged: {rms:.4f} RMS away from the take")
            continue
        # The release may reach the plug-in inside the bounce: its fade-out is allowed.
        start = FADE if kind == "released" else 0
        diffs = [i for i in range(start, len(take)) if out[i] != take[i]]
        expect(not diffs, f"{fmt} {kind}: {len(diffs)} samples differ from the take, first at {diffs[:1]}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1], encoding="utf-8")]
    expect(rows and rows[-1] == ["done"], "the session script did not finish")

    for fmt in ("vst3", "lv2"):
        print(f"-- {fmt}")
        streams = [r[2:] for r in rows if r[0] == "streams" and r[1] == fmt]
        expect(streams and streams[0][0] == "1", f"{fmt}: not on a mono track: {streams}")
        controls = [(r[2], *map(float, r[3:7])) for r in rows if r[0] == "control" and r[1] == fmt]
        if fmt == "vst3":
            check_vst3(controls)
        else:
            state = [r[2] for r in rows if r[0] == "state" and r[1] == fmt]
            check_lv2(controls, lv2_state_values(state[0]) if state else {})
        presets = [r[2] for r in rows if r[0] == "preset" and r[1] == fmt]
        expect(sorted(presets) == sorted(PRESETS), f"{fmt}: Ardour lists the presets {presets}")
        engaged = [tuple(map(float, r[2:4])) for r in rows if r[0] == "engage" and r[1] == fmt]
        expect(engaged == [(1, 1), (0, 0)], f"{fmt}: engage set and read back: {engaged}")
        bounces = {r[2]: r[3] for r in rows if r[0] == "bounce" and r[1] == fmt}
        if expect(sorted(bounces) == ["caged", "engaged", "input", "released"], f"{fmt}: bounces {sorted(bounces)}"):
            check_audio(fmt, bounces)

    for message in failures:
        print("FAIL:", message)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
