#!/usr/bin/env python3
"""Writes a Gnarlbox state file as the app's "Save current state..." does: JUCE's XML-in-binary
block (magic number, XML length, the XML on one line, a closing zero byte) with a GNARLBOX root
and one PARAM per parameter. The sound: Swarm, torn and unstable, the oscillator low.
Standard library only. Usage: make-state.py OUT.state"""
import sys

JUCE_XML_MAGIC = 0x21324356

SOUND = {
    "x": 0.7, "y": 0.35, "fuzz": 0.8, "starve": 0.45, "gate": 0.25, "howl": 0.4, "sub": 0.3,
    "motion": 0.5, "mix": 0.85, "output": -12.0, "engage": 0.0, "latch": 0.0, "free": 0.0,
    "invert": 0.0, "dive": 0.0, "panic": 0.0, "roam": 1.0, "mode": 2.0,
    "ccX": -1.0, "ccY": -1.0, "ccTouch": -1.0, "ccDive": -1.0, "ccPanic": -1.0,
}


def main():
    params = "".join(f'<PARAM id="{key}" value="{value:g}"/>' for key, value in SOUND.items())
    text = f'<?xml version="1.0" encoding="UTF-8"?> <GNARLBOX>{params}</GNARLBOX>'.encode("ascii")
    block = JUCE_XML_MAGIC.to_bytes(4, "little") + len(text).to_bytes(4, "little") + text + b"\0"
    with open(sys.argv[1], "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
