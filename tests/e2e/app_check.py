#!/usr/bin/env python3
"""Checks for the standalone app's end-to-end run: recordings, the settings file, screenshots.

audio REC.wav --expect KIND[,KIND...] [--min-run SECONDS]
    REC.wav holds the tone fed to the app in channel 1 and the app's two outputs
    after it, recorded in the same JACK cycles as 32-bit PCM. Each 5 ms window is
    dry (D: both outputs equal the input sample for sample), engaged (E: both
    differ from it by at least a tenth of its RMS, and neither is silent) or
    undecided (a ramp, too little input, or an output of zeros, as in the cycle
    where a new connection takes effect). The decided windows, with undecided ones skipped, must form
    runs of exactly the kinds given, in order (D,E,D: dry, then processed, then
    dry again); each run at least --min-run long, and at most 2 % of the windows
    undecided.

state SETTINGS [--expect ID=VALUE ...] [--mute 0|1]
    SETTINGS is the app's Gnarlbox.settings. Its "filterState" must decode (JUCE's
    base64 variant "<byte count>.<characters>") to a state block: magic number,
    the XML length, single-line XML with a GNARLBOX root, a closing zero byte.
    engage, dive and panic must be stored as 0; every ID=VALUE must match
    (within 1e-6). --mute checks the "shouldMuteInput" switch.

lit SHOT.png X Y W H --expect lit|dark
    The average colour of that rectangle of the screenshot (ImageMagick measures it)
    must be the bright acid yellow of a lit button, or must not.

text SHOT.png X Y W H --expect lit|dark
    Text drawn in acid yellow in that rectangle (at least 40 pixels of that colour),
    or none at all (dark).
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lv2_midi_check import WINDOW, classify, db, read_channels, report_levels, rms  # noqa: E402
from lv2_state import JUCE_BASE64, JUCE_XML_MAGIC, ROOT_TAG, juce_base64  # noqa: E402

RATE = 48000
MAX_UNDECIDED_SHARE = 0.02
MOMENTARY = ("engage", "dive", "panic")


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def check_audio(args):
    channels = read_channels(args.recording)
    # Silence is no proof of processing.
    windows = [("?",) + w[1:] if w[0] == "E" and any(not any(wet) for wet in w[3]) else w
               for w in classify(channels)]
    counts = {kind: sum(1 for w in windows if w[0] == kind) for kind in "DE?"}
    print(f"{args.recording}: {len(channels[0]) / RATE:.2f} s, {len(windows)} windows"
          f" (dry {counts['D']}, engaged {counts['E']}, undecided {counts['?']})")
    report_levels(windows)

    runs = []
    for kind, start, _, _ in windows:
        if kind == "?":
            continue
        if runs and runs[-1][0] == kind:
            runs[-1][2] = start + WINDOW
        else:
            runs.append([kind, start, start + WINDOW])
    print("  runs: " + " ".join(f"{k} {a / RATE:.3f}-{b / RATE:.3f} s" for k, a, b in runs))

    for kind, begin, end in runs:
        if kind == "E":
            wet = [s for out in channels[1:] for s in out[begin:end]]
            print(f"  engaged run at {begin / RATE:.3f} s: output RMS {db(rms(wet)):.1f} dBFS")

    wanted = args.expect.split(",")
    if [kind for kind, _, _ in runs] != wanted:
        fail(f"runs {','.join(k for k, _, _ in runs) or '(none)'}, expected {args.expect}")
    for kind, begin, end in runs:
        if (end - begin) / RATE < args.min_run:
            fail(f"{kind} run at {begin / RATE:.3f} s lasts {(end - begin) / RATE:.3f} s, expected {args.min_run} s or more")
    if counts["?"] > MAX_UNDECIDED_SHARE * len(windows):
        fail(f"{counts['?']} of {len(windows)} windows undecided")


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    if not size.isdigit() or any(c not in JUCE_BASE64 for c in chars):
        fail(f"not JUCE base64: {text[:40]}...")
    bits = 0
    for i, c in enumerate(chars):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    size = int(size)
    if len(chars) != (size * 8 + 5) // 6:
        fail(f"base64 text of {len(chars)} characters for {size} bytes")
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def read_settings(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        fail(f"{path}: {error}")
    if root.tag != "PROPERTIES":
        fail(f"{path}: root element {root.tag}, expected PROPERTIES")
    return {value.get("name"): value.get("val") for value in root.iter("VALUE")}


def decode_state(encoded):
    block = juce_base64_decode(encoded)
    if juce_base64(block) != encoded:
        fail("filterState does not encode back to the same text")
    if len(block) < 9 or int.from_bytes(block[:4], "little") != JUCE_XML_MAGIC:
        fail(f"state block of {len(block)} bytes without the XML magic number: {block[:8].hex()}")
    length = int.from_bytes(block[4:8], "little")
    if length != len(block) - 9 or block[-1] != 0:
        fail(f"state block of {len(block)} bytes gives an XML length of {length}")
    text = block[8:-1].decode("utf-8")
    if "\n" in text or not text.startswith('<?xml version="1.0" encoding="UTF-8"?> <'):
        fail(f"state XML is not JUCE's single-line form: {text[:60]}...")
    root = ElementTree.fromstring(text)
    if root.tag != ROOT_TAG:
        fail(f"state root element {root.tag}, expected {ROOT_TAG}")
    return {param.get("id"): param.get("value") for param in root.iter("PARAM")}


def check_state(args):
    settings = read_settings(args.settings)
    print(f"{args.settings}: keys {', '.join(sorted(settings))}")
    if not settings.get("filterState"):
        fail("no filterState")
    params = decode_state(settings["filterState"])
    print(f"  filterState: {len(params)} parameters: "
          + " ".join(f"{key}={float(value):g}" for key, value in sorted(params.items())))

    for key in MOMENTARY:
        if params.get(key) != "0":
            fail(f"{key} stored as {params.get(key)!r}, expected \"0\"")
    for item in args.expect or []:
        key, value = item.split("=", 1)
        if key not in params:
            fail(f"{key} is not in the state")
        if abs(float(params[key]) - float(value)) > 1e-6:
            fail(f"{key} stored as {params[key]}, expected {value}")
    if args.mute is not None:
        stored = settings.get("shouldMuteInput")
        print(f"  shouldMuteInput: {stored}")
        if stored != args.mute:
            fail(f"shouldMuteInput is {stored!r}, expected {args.mute}")


def check_lit(args):
    crop = f"{args.w}x{args.h}+{args.x}+{args.y}"
    result = subprocess.run(
        ["convert", args.shot, "-crop", crop, "+repage", "-scale", "1x1!",
         "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"],
        check=True, capture_output=True, text=True)
    r, g, b = (int(v) for v in result.stdout.split())
    seen = "lit" if r > 180 and g > 180 and b < 120 else "dark"
    print(f"  {os.path.basename(args.shot)} {crop}: rgb {r},{g},{b} ({seen})")
    if seen != args.expect:
        fail(f"{args.name or crop} is {seen}, expected {args.expect}")


ACID_TEXT_PIXELS = 40


def check_text(args):
    crop = f"{args.w}x{args.h}+{args.x}+{args.y}"
    result = subprocess.run(
        ["convert", args.shot, "-crop", crop, "+repage", "-fx", "r > 0.75 && g > 0.8 && b < 0.4 ? 1 : 0",
         "-format", "%[fx:int(mean * w * h + 0.5)]", "info:"],
        check=True, capture_output=True, text=True)
    count = int(result.stdout)
    seen = "lit" if count >= ACID_TEXT_PIXELS else "dark" if count == 0 else "unclear"
    print(f"  {os.path.basename(args.shot)} {crop}: {count} acid pixels ({seen})")
    if seen != args.expect:
        fail(f"{args.name or crop} is {seen}, expected {args.expect}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    audio = commands.add_parser("audio")
    audio.add_argument("recording")
    audio.add_argument("--expect", required=True)
    audio.add_argument("--min-run", type=float, default=0.25)
    audio.set_defaults(run=check_audio)

    state = commands.add_parser("state")
    state.add_argument("settings")
    state.add_argument("--expect", nargs="*")
    state.add_argument("--mute", choices=("0", "1"))
    state.set_defaults(run=check_state)

    lit = commands.add_parser("lit")
    lit.add_argument("shot")
    for name in ("x", "y", "w", "h"):
        lit.add_argument(name, type=int)
    lit.add_argument("--expect", choices=("lit", "dark"), required=True)
    lit.add_argument("--name")
    lit.set_defaults(run=check_lit)

    text = commands.add_parser("text")
    text.add_argument("shot")
    for name in ("x", "y", "w", "h"):
        text.add_argument(name, type=int)
    text.add_argument("--expect", choices=("lit", "dark"), required=True)
    text.add_argument("--name")
    text.set_defaults(run=check_text)

    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
