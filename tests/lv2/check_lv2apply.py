#!/usr/bin/env python3
"""lv2apply (lilv-utils) renders files through the stereo and the mono LV2, with control values
set on the command line, and the output equals gnarlbox-render's with the same settings, sample
for sample.

    check_lv2apply.py GNARLBOX_RENDER LV2_DIR

lv2apply offers the plug-in no feature at all and runs it one frame at a time, so the renderer
runs with --block 1. Float WAVs in and out: nothing is rounded on the way.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wavfile  # noqa: E402

STEREO = "https://gritkiln.org/plugins/gnarlbox"
MONO = "https://gritkiln.org/plugins/gnarlbox#mono"
# (plug-in, channels, settings as ID=VALUE; mode by index). engage=0 renders caged.
CASES = [
    (STEREO, 2, ["engage=1", "mode=2", "x=0.7", "y=0.3"]),
    (STEREO, 2, ["engage=1", "mode=3", "x=0.15", "y=0.85", "howl=0.8", "free=1"]),
    (STEREO, 2, ["engage=0", "mode=1"]),
    (MONO, 1, ["engage=1", "mode=2", "x=0.7", "y=0.3"]),
    (MONO, 1, ["engage=1", "mode=0", "x=0.9", "y=0.1", "sub=0.9", "output=-3"]),
    (MONO, 1, ["engage=0", "mode=3"]),
]


def run(command, env=None):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env, check=False)
    if result.returncode != 0:
        sys.exit(f"lv2apply check: {' '.join(command)} failed ({result.returncode}):\n{result.stderr}")


def main():
    render, lv2_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    env = dict(os.environ, LV2_PATH=lv2_dir)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for n, (uri, channels, settings) in enumerate(CASES):
            source = os.path.join(work, f"in{channels}.wav")
            if not os.path.exists(source):
                wavfile.write(source, channels, wavfile.pluck(0.4, channels=channels))
            plugged, rendered = os.path.join(work, f"lv2-{n}.wav"), os.path.join(work, f"render-{n}.wav")

            controls = [arg for s in settings for arg in ["-c", *s.split("=")]]
            run(["lv2apply", "-i", source, "-o", plugged, *controls, uri], env)
            engaged = "engage=1" in settings
            sets = [arg for s in settings if not s.startswith("engage=") for arg in ["--set", s]]
            run([render, "--block", "1", "--bits", "32", *sets, *([] if engaged else ["--caged"]), source, rendered])

            _, got_channels, got = wavfile.read(plugged)
            _, _, want = wavfile.read(rendered)
            _, _, dry = wavfile.read(source)
            label = f"{uri} {' '.join(settings)}"
            if got_channels != channels or len(got) != len(want):
                failures.append(f"{label}: {got_channels} channels, {len(got)} frames; expected {channels}, {len(want)}")
                continue
            differing = [i for i, (a, b) in enumerate(zip(got, want)) if a != b]
            if differing:
                i = differing[0]
                failures.append(f"{label}: {len(differing)} frames differ from the renderer's, first {i}: {got[i]} vs {want[i]}")
            if engaged == (got == dry):
                failures.append(f"{label}: the output is {'the input' if engaged else 'not the input'}")
            print(f"lv2apply check: {label}: {len(got)} frames, {'engaged' if engaged else 'caged'}, "
                  f"{len(differing)} differ from the renderer")
    if failures:
        sys.exit("lv2apply check: FAILED\n  " + "\n  ".join(failures))
    print("lv2apply check: OK")


if __name__ == "__main__":
    main()
