#!/usr/bin/env python3
"""Checks for the LV2 MIDI end-to-end run: recordings and jalv's message dump.

audio REC.wav (--dry | --engaged | --runs KIND:FRAMES,... [--repeat --min-runs N])
    REC.wav holds the tone fed to the plug-in in channel 1 and the plug-in's
    outputs in the other channels, recorded in the same JACK cycles as 32-bit
    PCM (which keeps every bit of a float sample above 1/256 of full scale).
    Each 5 ms window is dry (every output equals the input sample for sample), engaged
    (every output differs from the input by at least a tenth of its RMS) or
    undecided (a ramp, or too little input to tell).
    --dry     every decided window must be dry, and at least 80 % decided.
    --engaged every decided window must be engaged, and at least 80 % decided.
    --runs    the runs of dry (D) and engaged (E) windows between the first and
              the last (which the recording cuts) must have these lengths in
              frames, within a tolerance of two windows plus 10 ms of ramp;
              with --repeat the list is a cycle that repeats, entered at any
              point, and at least --min-runs runs must be seen.

levels FIRST.wav SECOND.wav --differ-by DB
    the outputs' RMS levels of two such recordings differ by at least DB.

patches DUMP PROPERTY [--expect V,V,...] [--toggles N]
    DUMP is jalv's -d output; prints the values the plug-in reported for
    PROPERTY (its patch:Set messages to the host), in order.
    --expect          the values must be exactly these (within 1e-5); an empty
                      string expects none.
    --toggles N       at least N values, each 0 or 1 and each the opposite of
                      the one before (a switch turned on and off N times).
"""

import argparse
import math
import re
import sys
import wave
from array import array

WINDOW = 240
RAMP = 480
QUIET_RMS = 0.01
ENGAGED_SHARE = 0.1


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def db(value):
    return 20 * math.log10(value) if value > 0 else -math.inf


def read_channels(path):
    with wave.open(path, "rb") as wav:
        channels, width, frames = wav.getnchannels(), wav.getsampwidth(), wav.getnframes()
        if width != 4 or channels < 2:
            fail(f"{path}: expected 32-bit samples and at least 2 channels, got {width * 8}-bit x {channels}")
        samples = array("i")
        samples.frombytes(wav.readframes(frames))
    if sys.byteorder != "little":
        samples.byteswap()
    scale = 1.0 / 2147483648.0
    return [[s * scale for s in samples[c::channels]] for c in range(channels)]


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def classify(channels):
    reference, outputs = channels[0], channels[1:]
    windows = []
    for start in range(0, len(reference) - WINDOW + 1, WINDOW):
        dry = reference[start : start + WINDOW]
        level = rms(dry)
        wets = [out[start : start + WINDOW] for out in outputs]
        differences = [rms([o - i for o, i in zip(wet, dry)]) for wet in wets]
        if level < QUIET_RMS:
            kind = "?"
        elif all(wet == dry for wet in wets):
            kind = "D"
        elif all(d >= ENGAGED_SHARE * level for d in differences):
            kind = "E"
        else:
            kind = "?"
        windows.append((kind, start, dry, wets))
    return windows


def runs_of(windows):
    """Runs of decided windows; a boundary lies halfway between two runs."""
    decided = [(kind, start) for kind, start, _, _ in windows if kind != "?"]
    runs = []
    for kind, start in decided:
        if runs and runs[-1][0] == kind:
            runs[-1][2] = start + WINDOW
        else:
            runs.append([kind, start, start + WINDOW])
    bounds = [(runs[i][2] + runs[i + 1][1]) // 2 for i in range(len(runs) - 1)]
    return [(kind, bounds[i - 1], bounds[i]) for i, (kind, _, _) in enumerate(runs) if 0 < i < len(runs) - 1]


def report_levels(windows):
    """Levels of the windows inside runs (two neighbours on each side of the same kind), clear of ramps."""
    inner = [w for i, w in enumerate(windows) if 2 <= i < len(windows) - 2
             and all(windows[j][0] == w[0] for j in range(i - 2, i + 3))]
    for kind, label in (("D", "dry"), ("E", "engaged")):
        chosen = [w for w in inner if w[0] == kind]
        if not chosen:
            print(f"  {label:8s} inner windows: 0")
            continue
        dry = [s for w in chosen for s in w[2]]
        wet = [s for w in chosen for out in w[3] for s in out]
        diff = [o - i for w in chosen for out in w[3] for o, i in zip(out, w[2])]
        print(
            f"  {label:8s} inner windows: {len(chosen):4d}  input RMS {db(rms(dry)):6.1f} dBFS peak {max(map(abs, dry)):.4f}"
            f" | output RMS {db(rms(wet)):6.1f} dBFS peak {max(map(abs, wet)):.4f}"
            f" | max |out-in| {max(map(abs, diff)):.6f}"
        )


def check_audio(args):
    channels = read_channels(args.recording)
    windows = classify(channels)
    counts = {kind: sum(1 for w in windows if w[0] == kind) for kind in "DE?"}
    print(f"{args.recording}: {len(channels[0])} frames, {len(channels) - 1} outputs, {len(windows)} windows"
          f" (dry {counts['D']}, engaged {counts['E']}, undecided {counts['?']})")
    report_levels(windows)

    if args.dry:
        if counts["E"] or counts["D"] < 0.8 * len(windows):
            fail("expected the output to equal the input throughout")
        return
    if args.engaged:
        if counts["D"] or counts["E"] < 0.8 * len(windows):
            fail("expected the output to differ from the input throughout")
        return

    runs = runs_of(windows)
    print("  runs: " + " ".join(f"{kind}{end - begin}@{begin}" for kind, begin, end in runs))

    wanted = [(item.split(":")[0], int(item.split(":")[1])) for item in args.runs.split(",")]
    tolerance = 2 * WINDOW + RAMP
    if args.repeat:
        if len(runs) < args.min_runs:
            fail(f"saw {len(runs)} complete runs, expected at least {args.min_runs}")
        offsets = [k for k in range(len(wanted)) if wanted[k][0] == runs[0][0]]
        if not offsets:
            fail(f"run kind {runs[0][0]} is not in the cycle")
        wanted = [wanted[(offsets[0] + i) % len(wanted)] for i in range(len(runs))]
    elif len(runs) != len(wanted):
        fail(f"saw {len(runs)} complete runs, expected {len(wanted)}")

    for (kind, begin, end), (wanted_kind, frames) in zip(runs, wanted):
        if kind != wanted_kind or abs((end - begin) - frames) > tolerance:
            fail(f"run {kind}{end - begin} at frame {begin}, expected {wanted_kind}{frames} (+-{tolerance})")


def check_patches(args):
    with open(args.dump, encoding="utf-8", errors="replace") as dump:
        text = dump.read()

    # jalv prints a "## ... ##" header line before the Turtle of each message.
    parts = re.split(r"^## (.+?) ##$", text, flags=re.M)
    values = []
    for header, block in zip(parts[1::2], parts[2::2]):
        if not header.startswith("Plugin => UI"):
            continue
        prop = re.search(r"patch:property <[^>]*:([A-Za-z]+)>", block)
        value = re.search(r'patch:value "([^"]+)"', block)
        if prop and value and prop.group(1) == args.property:
            values.append(float(value.group(1)))

    print(f"{args.property} reported by the plug-in: {', '.join(f'{v:g}' for v in values) or '(nothing)'}")

    if args.expect is not None:
        wanted = [float(v) for v in args.expect.split(",") if v]
        if len(values) != len(wanted) or any(abs(a - b) > 1e-5 for a, b in zip(values, wanted)):
            fail(f"{args.property}: expected {args.expect or '(nothing)'}")

    if args.toggles is not None:
        if len(values) < args.toggles:
            fail(f"{args.property}: {len(values)} values, expected at least {args.toggles}")
        for i, v in enumerate(values):
            if v not in (0.0, 1.0) or (i > 0 and v == values[i - 1]):
                fail(f"{args.property}: value {i} is {v:g}, expected 0 and 1 in turn")


def check_levels(args):
    """The outputs' RMS in two recordings differ by at least --differ-by dB (a changed sound)."""
    level = [db(rms([s for out in read_channels(path)[1:] for s in out])) for path in (args.first, args.second)]
    print(f"output RMS: {level[0]:.1f} dBFS in {args.first}, {level[1]:.1f} dBFS in {args.second}")
    if abs(level[0] - level[1]) < args.differ_by:
        fail(f"the output levels differ by less than {args.differ_by} dB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    audio = commands.add_parser("audio")
    audio.add_argument("recording")
    mode = audio.add_mutually_exclusive_group(required=True)
    mode.add_argument("--dry", action="store_true")
    mode.add_argument("--engaged", action="store_true")
    mode.add_argument("--runs")
    audio.add_argument("--repeat", action="store_true")
    audio.add_argument("--min-runs", type=int, default=1)

    patches = commands.add_parser("patches")
    patches.add_argument("dump")
    patches.add_argument("property")
    patches.add_argument("--expect")
    patches.add_argument("--toggles", type=int)

    levels = commands.add_parser("levels")
    levels.add_argument("first")
    levels.add_argument("second")
    levels.add_argument("--differ-by", type=float, required=True)

    args = parser.parse_args()
    {"audio": check_audio, "patches": check_patches, "levels": check_levels}[args.command](args)


if __name__ == "__main__":
    main()
