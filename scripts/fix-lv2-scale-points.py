#!/usr/bin/env python3
"""Rewrites the scale points of enumerated parameters in a JUCE-written LV2 dsp.ttl.

JUCE 7.0.5 writes a choice parameter's range in plain units (0 to 3 for four choices) but its
scale points normalised (0, 0.333333, 0.666667, 1), so a host that offers the labels sends the
wrong values ("Radio" would arrive as 0.33, which is Velcro). This puts each scale point back on
the range: value * (maximum - minimum) + minimum, rounded to a whole step.
Usage: fix-lv2-scale-points.py BUNDLE_DIR"""
import re
import sys
from pathlib import Path


def fix(text):
    def parameter(match):
        block = match.group(0)
        lo = re.search(r"lv2:minimum\s+([-0-9.eE]+)", block)
        hi = re.search(r"lv2:maximum\s+([-0-9.eE]+)", block)
        if not (lo and hi and "lv2:enumeration" in block):
            return block
        low, high = float(lo.group(1)), float(hi.group(1))
        if high <= 1.0:
            return block  # already plain, or a range where both readings agree

        def point(m):
            value = round(float(m.group(2)) * (high - low) + low)
            return f"{m.group(1)}{value:g}"

        return re.sub(r"(rdf:value\s+)([-0-9.eE]+)", point, block)

    # Each subject block ends with " ." at the end of a line.
    return re.sub(r"(?ms)^plug:\S+\n\ta lv2:Parameter ;.*?\.\s*$", parameter, text)


def main():
    ttl = Path(sys.argv[1]) / "dsp.ttl"
    text = ttl.read_text()
    fixed = fix(text)
    if fixed != text:
        ttl.write_text(fixed)


if __name__ == "__main__":
    main()
