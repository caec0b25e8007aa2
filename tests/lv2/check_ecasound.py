#!/usr/bin/env python3
"""ecasound loads both LV2 plug-ins with -elv2: and processes files through them: engaged the
output differs from the input in every channel, caged it is the input sample for sample.

    check_ecasound.py LV2_DIR

ecasound passes the control values in port order after the URI and reads only plain PCM or
float WAVs: the input is 16-bit PCM, so is the output.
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
# The ports before engage at their defaults (x .. output), then engage.
BEFORE_ENGAGE = ["0.25", "0.25", "0.55", "0.3", "0.2", "0.3", "0.1", "0.25", "1", "-9"]
CASES = [(STEREO, 2, True), (STEREO, 2, False), (MONO, 1, True), (MONO, 1, False)]


def main():
    lv2_dir = os.path.abspath(sys.argv[1])
    env = dict(os.environ, LV2_PATH=lv2_dir, HOME=tempfile.gettempdir())
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for n, (uri, channels, engaged) in enumerate(CASES):
            source, output = os.path.join(work, f"in{channels}.wav"), os.path.join(work, f"out{n}.wav")
            if not os.path.exists(source):
                wavfile.write(source, channels, wavfile.pluck(0.4, channels=channels), float_samples=False)
            effect = ",".join([f"-elv2:{uri}", *BEFORE_ENGAGE, "1" if engaged else "0"])
            run = subprocess.run(["ecasound", "-q", f"-f:16,{channels},48000", "-i", source, "-o", output, effect],
                                 capture_output=True, text=True, timeout=120, env=env, check=False)
            label = f"{uri} {'engaged' if engaged else 'caged'}"
            if run.returncode != 0 or not os.path.exists(output):
                failures.append(f"{label}: ecasound failed ({run.returncode}): {run.stdout}{run.stderr}")
                continue
            _, got_channels, got = wavfile.read(output)
            _, _, dry = wavfile.read(source)
            if got_channels != channels or len(got) != len(dry):
                failures.append(f"{label}: {got_channels} channels, {len(got)} frames; expected {channels}, {len(dry)}")
                continue
            same = [sum(1 for a, b in zip(got, dry) if a[c] == b[c]) for c in range(channels)]
            print(f"ecasound check: {label}: {len(got)} frames, frames equal to the input per channel: {same}")
            if engaged and any(s > len(got) // 10 for s in same):
                failures.append(f"{label}: the output is the input in {same} frames")
            if not engaged and got != dry:
                failures.append(f"{label}: the output differs from the input")
    if failures:
        sys.exit("ecasound check: FAILED\n  " + "\n  ".join(failures))
    print("ecasound check: OK")


if __name__ == "__main__":
    main()
