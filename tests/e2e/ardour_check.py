#!/usr/bin/env python3
"""Judges what ardour_session.lua and ardour_reopen.lua read and rendered through Ardour.

    ardour_check.py --changes PARAMETERS
    ardour_check.py PARAMETERS PRESETS REPORT REOPENED FIRST_SESSION

PARAMETERS is the build's parameter table (parameters.tsv); with --changes, the values the
session is saved with are printed for ardour_session.lua. PRESETS is the build's folder of
factory presets as .vstpreset files, each the plug-in's own state with the preset applied.
REPORT and REOPENED hold the two scripts' tab-separated readings; FIRST_SESSION is the session
file as the first script saved it (the second saves it again).
Checked, for the VST3 and the mono LV2 on mono tracks, and the stereo LV2 on a stereo track:
- Ardour lists the plug-in from the build tree and gives it the track's inputs;
- every parameter, in host order, with its default and range as Ardour shows it: the
  VST3's controls read the plug-in's values (normalised); the LV2's controls are its
  control ports and read the values in their own units, and the plug-in's own values in
  the state Ardour saved with the session match them;
- the six factory presets by name, nothing else;
- one of them applied from Ardour's list: the call returns, true, and the controls then read
  the preset's values (those it leaves alone keep theirs);
- a preset saved through Ardour, X moved, the preset loaded again: X comes back;
- the engage control reads back what was set;
- the take bounced through Gnarlbox is the take bit for bit while caged, clearly
  processed (finite, within [-1, 1]) while engaged, and the take again once released,
  after the 4 ms fade-out at most;
- the session saved with changed values and a learned controller, closed and opened again
  in a new Ardour: the plug-in's state Ardour saves holds the same 23 values (the momentary
  switches off), the controls read them, and the take bounced with the engage automation
  playing, before anything else engaged the plug-in, is the same sample for sample as it was
  before the session was closed.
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

# The values the session is saved with, in the parameters' own units: the pad, a mode, the
# output, two switches and learned MIDI sources (CC 74 for X, note 60 for touch). The others
# keep the factory preset's.
CHANGES = {"x": 0.33, "y": 0.61, "mode": 2, "output": -6, "latch": 1, "roam": 1, "ccX": 74, "ccTouch": 188}


def read_parameters(path):
    """The build's parameter table, in host order: (id, name, minimum, maximum, default, momentary)."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    header = lines[0]
    rows = [dict(zip(header, line)) for line in lines[1:] if line != [""]]
    return [(r["id"], r["name"], float(r["minimum"]), float(r["maximum"]), float(r["default"]), r["momentary"] == "1")
            for r in rows]


PARAMETERS = []

# The tracks, by name, and their channels: the VST3 and the mono LV2 on mono tracks, the stereo
# LV2 on a stereo one.
TRACKS = [("vst3", 1), ("lv2", 1), ("lv2-stereo", 2)]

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


def state_values(block):
    """The PARAM values, in the parameters' own units, of one of the plug-in's state blocks."""
    magic, length = struct.unpack("<II", block[:8])
    if not expect(magic == JUCE_XML_MAGIC and length + 9 <= len(block), "not the plug-in's state block"):
        return {}
    root = ElementTree.fromstring(block[8 : 8 + length].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def preset_stream_state(stream, what):
    """The plug-in's values in a VST3 preset stream (as .vstpreset files and Ardour hold them):
    a header, the chunks, then the list of chunks, whose "Comp" entry is the plug-in's state."""
    if not expect(stream[:4] == b"VST3", f"{what} is no VST3 preset stream"):
        return {}
    (list_offset,) = struct.unpack("<q", stream[40:48])
    (count,) = struct.unpack("<i", stream[list_offset + 4 : list_offset + 8])
    for i in range(count):
        entry = list_offset + 8 + 20 * i
        offset, size = struct.unpack("<qq", stream[entry + 4 : entry + 20])
        if stream[entry : entry + 4] == b"Comp":
            return state_values(stream[offset : offset + size])
    expect(False, f"{what} holds no component state")
    return {}


def preset_states(folder):
    """Each factory preset's parameter values, by preset name, from the build's .vstpreset files."""
    states = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".vstpreset"):
            with open(os.path.join(folder, name), "rb") as f:
                states[name[: -len(".vstpreset")]] = preset_stream_state(f.read(), name)
    return states


def lv2_state_dir(session_file, track):
    """The state folder an Ardour session file names for the LV2 on TRACK."""
    root = ElementTree.parse(session_file).getroot()
    dirs = [node.get("state-dir") for route in root.iter("Route") if route.get("name") == track
            for p in route.iter("Processor") if p.get("type") == "lv2" for node in p.iter("lv2")]
    expect(len(dirs) == 1 and dirs[0], f"{session_file}: LV2 state folders on {track}: {dirs}")
    return dirs[0] if dirs else ""


def lv2_state_values(folder, state=None):
    """The PARAM values in the plug-in's state Ardour saved in FOLDER: the named one (state1,
    state2, ...), or the first one it saved."""
    states = sorted((d for d in os.listdir(folder) if re.fullmatch(r"state\d+", d)), key=lambda d: int(d[5:]))
    if not expect(states and (state is None or state in states), f"no LV2 state {state or ''} saved in {folder}"):
        return {}
    with open(os.path.join(folder, state or states[0], "state.ttl"), encoding="utf-8") as f:
        match = re.search(r'<' + re.escape(URI) + r'#state>\s+"+([^"]+)"', f.read())
    if not expect(match, "the saved LV2 state holds no state block"):
        return {}
    return state_values(base64.b64decode("".join(match.group(1).split())))


def check_vst3(controls):
    names = [c[0] for c in controls]
    expect(names == [p[1] for p in PARAMETERS] + ["Bypass"], f"VST3 controls in Ardour: {names}")
    for (pid, name, low, high, default, _), (_, value, normal, lower, upper) in zip(PARAMETERS, controls):
        normalised = (default - low) / (high - low)
        expect(close(value, normalised) and close(normal, normalised),
               f"VST3 {pid}: Ardour reads {value} (default {normal}), expected {normalised} for {default}")
        expect((lower, upper) == (0, 1), f"VST3 {pid}: range {lower}..{upper}")


def normalised(pid, value):
    low, high = next((p[2], p[3]) for p in PARAMETERS if p[0] == pid)
    return (value - low) / (high - low)


def as_control(fmt, pid, value):
    """A value in the parameter's own units as the format's control in Ardour reads it: the
    VST3's controls are normalised, the LV2's control ports take the parameter's own units."""
    return normalised(pid, value) if fmt.startswith("vst3") else value


def check_preset(fmt, rows, presets):
    loads = [r[2:] for r in rows if r[0] == "preset-load" and r[1] == fmt]
    applied = [r[2:] for r in rows if r[0] == "preset-applied" and r[1] == fmt]
    if not expect(len(loads) == 1, f"{fmt}: preset loads {loads}"):
        return
    name = loads[0][0]
    expect(applied == [[name, "true"]], f"{fmt}: applying {name} from Ardour's list gave {applied}")
    if not expect(name in presets, f"no factory preset {name} in the build"):
        return
    readings = {r[2]: float(r[3]) for r in rows if r[0] == "after-preset" and r[1] == fmt}
    for pid, label, *_ in PARAMETERS:
        want = as_control(fmt, pid, presets[name][pid])
        got = readings.get(label)
        expect(got is not None and close(got, want), f"{fmt} {pid} after {name}: Ardour reads {got}, expected {want}")


def check_lv2(controls, state):
    names = [c[0] for c in controls]
    expect(names == [p[1] for p in PARAMETERS], f"LV2 controls in Ardour: {names}")
    for (pid, _, low, high, default, _), (_, value, normal, lower, upper) in zip(PARAMETERS, controls):
        expect(close(value, default) and close(normal, default),
               f"LV2 {pid}: Ardour reads {value} (default {normal}), expected {default}")
        expect(close(lower, low) and close(upper, high), f"LV2 {pid}: range {lower}..{upper}, expected {low}..{high}")
        expect(pid in state and close(state[pid], default),
               f"LV2 {pid}: the plug-in's saved value {state.get(pid)}, expected {default}")


def vst3_session_state(path):
    """The plug-in's own values in the VST3 state chunk an Ardour session file holds."""
    root = ElementTree.parse(path).getroot()
    chunks = [p.find(".//chunk") for p in root.iter("Processor") if p.get("type") == "vst3"]
    if not expect(len(chunks) == 1 and chunks[0] is not None, f"{path}: {len(chunks)} VST3 state chunks"):
        return {}
    return preset_stream_state(base64.b64decode(chunks[0].text.strip()), path)


def expected_saved(preset):
    """The values the session is saved with: the changes over the preset, the momentary ones off."""
    return {pid: 0.0 if momentary else float(CHANGES.get(pid, preset[pid]))
            for pid, _, _, _, _, momentary in PARAMETERS}


def check_values(what, got, want):
    for pid, *_ in PARAMETERS:
        expect(pid in got and close(got[pid], want[pid]), f"{what} {pid}: {got.get(pid)}, expected {want[pid]}")


def readings(rows, kind, fmt):
    return {r[2]: float(r[3]) for r in rows if r[0] == kind and r[1] == fmt}


def check_user_preset(fmt, rows):
    saved = [r[2:] for r in rows if r[0] == "user-preset" and r[1] == fmt]
    moved = [r[2] for r in rows if r[0] == "user-preset-moved" and r[1] == fmt]
    applied = [r[2:] for r in rows if r[0] == "user-preset-applied" and r[1] == fmt]
    if not expect(len(saved) == 1 and len(moved) == 1 and len(applied) == 1, f"{fmt}: user preset rows"):
        return
    expect(applied[0][0] == "true", f"{fmt}: loading the preset saved through Ardour gave {applied[0][0]}")
    x_saved, x_moved, x_back = float(saved[0][2]), float(moved[0]), float(applied[0][1])
    expect(not close(x_moved, x_saved) and close(x_back, x_saved),
           f"{fmt} user preset: X saved {x_saved}, moved to {x_moved}, {x_back} after loading it again")


def check_reopened(fmt, rows, reopened, first_session, preset):
    want = expected_saved(preset)
    ids = {name: pid for pid, name, *_ in PARAMETERS}
    wanted = {name: as_control(fmt, pid, want[pid]) for name, pid in ids.items()}
    for kind, table in (("saved", rows), ("reopened", reopened)):
        got = readings(table, kind, fmt)
        for name, value in wanted.items():
            expect(name in got and close(got[name], value),
                   f"{fmt} {ids[name]} {kind}: Ardour reads {got.get(name)}, expected {value}")
    if fmt.startswith("vst3"):
        check_values("vst3 state saved", vst3_session_state(first_session), want)
        opened = [r[1] for r in reopened if r[0] == "opened"]
        if expect(opened, "the reopening script names no session"):
            check_values("vst3 state saved after reopening",
                         vst3_session_state(os.path.join(opened[0], "gnarlbox.ardour")), want)
    else:
        folder = [r[2] for r in rows if r[0] == "saved-state" and r[1] == fmt]
        opened = [r[1] for r in reopened if r[0] == "opened"]
        if expect(folder and opened, f"{fmt}: no saved state or reopened session named"):
            for what, path in (("first", first_session), ("after reopening", os.path.join(opened[0], "gnarlbox.ardour"))):
                check_values(f"{fmt} state saved {what}", lv2_state_values(folder[0], lv2_state_dir(path, fmt)), want)
    first = {r[2]: r[3] for r in rows if r[0] == "bounce" and r[1] == fmt}
    second = {r[2]: r[3] for r in reopened if r[0] == "bounce" and r[1] == fmt}
    if expect("kept" in first and "kept" in second, f"{fmt}: the bounces from rest {sorted(first)} {sorted(second)}"):
        take, before, after = read_wav(first["input"]), read_wav(first["kept"]), read_wav(second["kept"])
        rms = math.sqrt(sum((a - b) ** 2 for a, b in zip(before, take)) / max(1, len(take)))
        expect(rms > 0.02 and all(math.isfinite(v) and abs(v) <= 1 for v in before),
               f"{fmt}: the take with the saved values is not clearly processed ({rms:.5f} RMS from the take)")
        diffs = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
        expect(len(before) == len(after) and not diffs,
               f"{fmt}: the reopened session sounds different: {len(diffs)} of {len(before)} samples, first at "
               f"{diffs[:1]} ({len(after)} samples)")
        print(f"  {fmt} saved and reopened: {rms:.4f} RMS from the take, {len(diffs)} samples differ")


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


def print_changes():
    for pid, name, low, high, *_ in PARAMETERS:
        if pid in CHANGES:
            print(f"{pid}\t{name}\t{low:g}\t{high:g}\t{CHANGES[pid]:g}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--changes":
        PARAMETERS.extend(read_parameters(sys.argv[2]))
        print_changes()
        return
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    PARAMETERS.extend(read_parameters(sys.argv[1]))
    expect(len(PARAMETERS) == 23, f"{len(PARAMETERS)} parameters in the build's table")
    presets = preset_states(sys.argv[2])
    rows, reopened = ([line.rstrip("\n").split("\t") for line in open(path, encoding="utf-8")]
                      for path in sys.argv[3:5])
    expect(sorted(presets) == sorted(PRESETS), f"the build's factory presets: {sorted(presets)}")
    expect(rows and rows[-1] == ["done"], "the session script did not finish")
    expect(reopened and reopened[-1] == ["done"], "the reopening script did not finish")

    for fmt, channels in TRACKS:
        print(f"-- {fmt}")
        streams = [r[2:] for r in rows if r[0] == "streams" and r[1] == fmt]
        expect(streams and streams[0][0] == str(channels), f"{fmt}: not on a track of {channels}: {streams}")
        controls = [(r[2], *map(float, r[3:7])) for r in rows if r[0] == "control" and r[1] == fmt]
        if fmt.startswith("vst3"):
            check_vst3(controls)
        else:
            state = [r[2] for r in rows if r[0] == "state" and r[1] == fmt]
            check_lv2(controls, lv2_state_values(state[0]) if state else {})
        listed = [r[2] for r in rows if r[0] == "preset" and r[1] == fmt]
        expect(sorted(listed) == sorted(PRESETS), f"{fmt}: Ardour lists the presets {listed}")
        check_preset(fmt, rows, presets)
        check_user_preset(fmt, rows)
        engaged = [tuple(map(float, r[2:4])) for r in rows if r[0] == "engage" and r[1] == fmt]
        expect(engaged == [(1, 1), (0, 0)], f"{fmt}: engage set and read back: {engaged}")
        bounces = {r[2]: r[3] for r in rows if r[0] == "bounce" and r[1] == fmt}
        kinds = ["caged", "engaged", "input", "kept", "released"]
        if expect(sorted(bounces) == kinds, f"{fmt}: bounces {sorted(bounces)}"):
            check_audio(fmt, {k: v for k, v in bounces.items() if k != "kept"})
        applied = [r[2] for r in rows if r[0] == "preset-load" and r[1] == fmt]
        if expect(applied and applied[0] in presets, f"{fmt}: the preset applied: {applied}"):
            check_reopened(fmt, rows, reopened, sys.argv[5], presets[applied[0]])

    for message in failures:
        print("FAIL:", message)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
