#!/usr/bin/env python3
"""Finishes the LV2 bundle that JUCE's helper writes, after each build of the plug-in.

    finish-lv2-bundle.py BUNDLE_DIR [PRESET_TABLE]

dsp.ttl:
- Choice scale points on the parameter's range. JUCE 7.0.5 writes a choice parameter's range in
  choice indices (0 to 3 for four choices) but its scale points normalised (0, 0.333333, ...), so a
  host that offers the labels sends the wrong values; JUCE 8 writes them as indices already. Only
  points that are exactly the normalised positions are rewritten, so either output, and a file
  already finished, come out right.
- The plug-in declared a distortion (lv2:DistortionPlugin).
- The maintainer's e-mail as an absolute mailto: URI (the plug-in carries the plain address, which
  is what VST3 hosts show).
manifest.ttl:
- JUCE's entry for the plug-in's single unnamed program goes: selecting it does nothing.
- With PRESET_TABLE (lines "name<TAB>state", written by gnarlbox-presets), the factory presets are
  listed, their states in presets.ttl under JUCE's state key, as JUCE's wrapper restores them.
Running it again on a finished bundle changes nothing.
"""
import re
import sys
from pathlib import Path

NUMBER = r"[-+0-9.eE]+"
PRESET_FILE = "presets.ttl"


def _points_on_range(block):
    lo = re.search(rf"lv2:minimum\s+({NUMBER})", block)
    hi = re.search(rf"lv2:maximum\s+({NUMBER})", block)
    if not (lo and hi and "lv2:enumeration" in block):
        return block
    low, high = float(lo.group(1)), float(hi.group(1))
    values = [float(v) for v in re.findall(rf"rdf:value\s+({NUMBER})", block)]
    steps = len(values) - 1
    if steps < 1 or high - low != steps:
        return block  # not a choice in whole steps: nothing to say about it
    plain = [low + i for i in range(len(values))]
    normalised = [i / steps for i in range(len(values))]
    close = lambda a, b: all(abs(x - y) < 1e-5 for x, y in zip(a, b))  # noqa: E731
    if close(values, plain) or not close(values, normalised):
        return block  # already on the range (or where both readings agree), or unknown

    points = iter(plain)
    return re.sub(rf"(rdf:value\s+){NUMBER}", lambda m: f"{m.group(1)}{next(points):g}", block)


def fix_scale_points(dsp):
    # Each parameter block ends with " ." at the end of a line.
    return re.sub(r"(?ms)^plug:\S+\n\ta lv2:Parameter ;.*?\.\s*$", lambda m: _points_on_range(m.group(0)), dsp)


def declare_distortion(dsp):
    return re.sub(r"(?m)^\ta lv2:Plugin ;$", "\ta lv2:Plugin , lv2:DistortionPlugin ;", dsp)


def mailto(dsp):
    return re.sub(r"(foaf:mbox <)([^:<>]+@[^<>]+>)", r"\1mailto:\2", dsp)


def plugin_uri(manifest):
    match = re.search(r"(?m)^<([^>]+)>\n\ta lv2:Plugin ;", manifest)
    if not match:
        raise SystemExit("finish-lv2-bundle: no plug-in in manifest.ttl")
    return match.group(1)


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def preset_uri(uri, name):
    return f"{uri}/presets/{slug(name)}"


def finish_manifest(manifest, presets):
    """Drops JUCE's unnamed program and any earlier factory entries, then lists PRESETS."""
    uri = plugin_uri(manifest)
    blocks = [b for b in re.split(r"\n\n+", manifest.strip("\n")) if b]

    def keep(block):
        unnamed_program = "a pset:Preset" in block and 'rdfs:label ""' in block and f"<{uri}:Program>" in block
        factory = f"rdfs:seeAlso <{PRESET_FILE}>" in block
        return not (unnamed_program or factory)

    blocks = [b for b in blocks if keep(b)]
    for name, _ in presets:
        blocks.append(
            f"<{preset_uri(uri, name)}>\n"
            "\ta pset:Preset ;\n"
            f"\tlv2:appliesTo <{uri}> ;\n"
            f"\trdfs:label {literal(name)} ;\n"
            f"\trdfs:seeAlso <{PRESET_FILE}> ."
        )
    return "\n\n".join(blocks) + "\n"


def preset_states(uri, presets):
    text = (
        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    )
    for name, state in presets:
        text += (
            f"\n<{preset_uri(uri, name)}>\n"
            "\ta pset:Preset ;\n"
            f"\tlv2:appliesTo <{uri}> ;\n"
            f"\trdfs:label {literal(name)} ;\n"
            f"\tstate:state [\n\t\t<{uri}:StateString> {literal(state)}\n\t] .\n"
        )
    return text


def read_table(path):
    presets = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line:
            name, state = line.split("\t")
            presets.append((name, state))
    return presets


def rewrite(path, change):
    text = path.read_text(encoding="utf-8")
    changed = change(text)
    if changed != text:
        path.write_text(changed, encoding="utf-8")


def finish(bundle, table=None):
    bundle = Path(bundle)
    rewrite(bundle / "dsp.ttl", lambda t: mailto(declare_distortion(fix_scale_points(t))))
    presets = read_table(table) if table else []
    rewrite(bundle / "manifest.ttl", lambda t: finish_manifest(t, presets))
    if presets:
        uri = plugin_uri((bundle / "manifest.ttl").read_text(encoding="utf-8"))
        rewrite_or_create = bundle / PRESET_FILE
        rewrite_or_create.touch()
        rewrite(rewrite_or_create, lambda _: preset_states(uri, presets))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    finish(*sys.argv[1:])


if __name__ == "__main__":
    main()
