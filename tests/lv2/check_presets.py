#!/usr/bin/env python3
"""The factory presets of the built LV2 bundle, as a host lists and applies them.

    check_presets.py PRESET_HOST LV2_DIR

PRESET_HOST (lv2-preset-host) restores a start state with every parameter away from its default,
applies each preset through lilv as hosts do (the preset's port values, set by the host), runs a
block and prints what the plug-in then saves. For the stereo and the mono plug-in, each of the six
presets must be listed under its menu name and leave the plug-in with the preset's ten continuous
values and mode, and every other parameter as the start state had it: what the editor's preset
menu does.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from lv2_state import JUCE_XML_MAGIC, ROOT_TAG, state_block  # noqa: E402

URIS = ["https://gritkiln.org/plugins/gnarlbox", "https://gritkiln.org/plugins/gnarlbox#mono"]
CONTINUOUS = ["x", "y", "fuzz", "starve", "gate", "howl", "sub", "motion", "mix", "output"]
# The editor's preset menu, in order: continuous values in the order above, then the mode index.
MENU = {
    "Thick skin": ([0.15, 0.10, 0.70, 0.25, 0.20, 0.05, 0.10, 0.05, 1.00, -9], 0),
    "Ripped speaker": ([0.72, 0.25, 0.80, 0.75, 0.50, 0.30, 0.20, 0.35, 1.00, -12], 0),
    "Shortwave fever": ([0.40, 0.78, 0.65, 0.55, 0.15, 0.80, 0.05, 0.45, 0.90, -12], 1),
    "Insect parliament": ([0.55, 0.46, 0.60, 0.35, 0.15, 0.65, 0.45, 0.70, 0.90, -10], 2),
    "Power failure": ([0.90, 0.75, 0.85, 0.70, 0.20, 0.50, 0.30, 0.80, 1.00, -12], 3),
    "Subterranean": ([0.20, 0.20, 0.50, 0.20, 0.10, 0.40, 0.80, 0.20, 0.85, -9], 2),
}
START = [("x", "0.99"), ("y", "0.01"), ("fuzz", "0.01"), ("starve", "0.99"), ("gate", "0.99"),
         ("howl", "0.01"), ("sub", "0.99"), ("motion", "0.99"), ("mix", "0.01"), ("output", "5"),
         ("mode", "1"), ("latch", "1"), ("free", "1"), ("invert", "1"), ("roam", "1"),
         ("ccX", "7"), ("ccY", "8"), ("ccTouch", "60"), ("ccDive", "61"), ("ccPanic", "62")]


# What the start state leaves for the parameters no preset sets.
KEPT = {"latch": 1, "free": 1, "invert": 1, "roam": 1, "engage": 0, "dive": 0, "panic": 0,
        "ccX": 7, "ccY": 8, "ccTouch": 60, "ccDive": 61, "ccPanic": 62}


def decode(text):
    """The parameters in the plug-in's saved state block (hex)."""
    block = bytes.fromhex(text)
    assert int.from_bytes(block[:4], "little") == JUCE_XML_MAGIC, "not a JUCE XML block"
    root = ElementTree.fromstring(block[8:].rstrip(b"\0").decode("ascii"))
    assert root.tag == ROOT_TAG, root.tag
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def check(host, lv2_dir, uri, failures):
    run = subprocess.run([host, uri, state_block(START).hex()], capture_output=True, text=True,
                         env=dict(os.environ, LV2_PATH=lv2_dir), timeout=60, check=False)
    if run.returncode != 0:
        sys.exit(f"lv2-presets: the host failed for {uri} ({run.returncode}):\n{run.stderr}")

    listed = {}
    for line in run.stdout.splitlines():
        name, preset_uri, state = line.split("\t")
        listed[name] = preset_uri
        values = decode(state)
        if name not in MENU:
            failures.append(f"{uri}: unexpected preset {name!r} ({preset_uri})")
            continue
        continuous, mode = MENU[name]
        expected = dict(zip(CONTINUOUS, continuous), mode=mode, **KEPT)
        for key, want in expected.items():
            got = values.get(key)
            if got is None or abs(got - want) > 1e-6:
                failures.append(f"{uri} {name}: {key} is {got}, expected {want}")

    if sorted(listed) != sorted(MENU):
        failures.append(f"{uri}: listed presets {sorted(listed)}, expected {sorted(MENU)}")
    return listed


def main():
    host, lv2_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    failures = []
    counts = [len(check(host, lv2_dir, uri, failures)) for uri in URIS]
    if failures:
        sys.exit("lv2-presets: " + "\n  ".join(failures))
    print(f"lv2-presets: OK, {counts} presets applied to {', '.join(URIS)}")


if __name__ == "__main__":
    main()
