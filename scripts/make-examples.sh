#!/usr/bin/env bash
# Writes the files that the README's re-amping examples use into OUT_DIR: di.wav and di.flac (a
# clean-guitar DI phrase, mono, 48 kHz, 24-bit) and my-sound.state (a state file as the app's
# "Save current state..." writes it).
#   make-examples.sh OUT_DIR
set -euo pipefail

out=$1
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
"$here/make-di.sh" "$out/di.wav"
sox "$out/di.wav" "$out/di.flac"
python3 "$here/make-state.py" "$out/my-sound.state"
echo "examples: di.wav, di.flac and my-sound.state in $out"
