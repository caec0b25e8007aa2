#!/usr/bin/env bash
# Writes a short clean-guitar DI take: demo/phrase.mid through fluidsynth's GM soundfont, the
# synth's stereo summed to mono, trimmed to 9.5 s, peaks at -6 dBFS, 48 kHz, 24-bit.
#   make-di.sh OUT.wav
set -euo pipefail

out=$1
root="$(cd "$(dirname "$0")/.." && pwd)"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -f "$soundfont" ] || { echo "make-di: no soundfont $soundfont (scripts/setup.sh installs it)" >&2; exit 1; }

synth="$(mktemp --suffix=.wav)"
trap 'rm -f "$synth"' EXIT
fluidsynth -ni -R 0 -C 0 -g 0.5 -r 48000 -F "$synth" "$soundfont" "$root/demo/phrase.mid" > /dev/null
sox "$synth" -b 24 "$out" remix - trim 0 9.5 norm -6 fade 0 9.5 0.3
