#!/usr/bin/env bash
# Renders a short clean-guitar phrase (demo/phrase.mid through fluidsynth's GM soundfont) dry and
# through each factory preset, then draws a spectrogram of each and a waveform picture.
#   demo.sh RENDER_TOOL OUT_DIR
set -euo pipefail

render=$1
out=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p "$out"

# A mono DI-like take: the synth's stereo summed, trimmed, peaks at -6 dBFS.
fluidsynth -ni -R 0 -C 0 -g 0.5 -r 48000 -F "$out/synth.wav" "$soundfont" "$root/demo/phrase.mid" > /dev/null
sox "$out/synth.wav" -b 24 "$out/dry.wav" remix - trim 0 9.5 norm -6 fade 0 9.5 0.3
rm "$out/synth.wav"

presets=("Thick skin" "Ripped speaker" "Shortwave fever" "Insect parliament" "Power failure" "Subterranean")
spectrogram() { # WAV TITLE PNG
    sox "$1" -n remix 1 spectrogram -x 900 -y 300 -z 90 -t "$2" -c "Gnarlbox demo" -o "$3"
}

spectrogram "$out/dry.wav" "Dry clean guitar" "$out/dry.png"
for i in "${!presets[@]}"; do
    name="${presets[i]}"
    slug="$(echo "$name" | tr 'A-Z ' 'a-z-')"
    "$render" "$out/dry.wav" "$out/$slug.wav" --preset "$name" --tail 1.5
    spectrogram "$out/$slug.wav" "$name" "$out/$slug.png"
    echo "$name: $(sox "$out/$slug.wav" -n stats 2>&1 | awk '/Pk lev dB/ {pk=$4} /RMS lev dB/ {rms=$4} END {print "peak " pk " dB, RMS " rms " dB"}')"
done

lanes=()
for take in dry ripped-speaker power-failure; do
    sox "$out/$take.wav" -b 16 -e signed-integer -t wavpcm "$out/$take-16.wav" remix 1 # plain PCM for the drawing
    lanes+=("$take=$out/$take-16.wav")
done
python3 "$root/scripts/waveform.py" "$out/waveforms.png" "${lanes[@]}"
rm -f "$out"/*-16.wav
convert "$out/waveforms.png" -font "$root/resources/RubikDirt-Regular.ttf" -fill '#b5a5b8' -pointsize 18 \
    -annotate +10+20 'Dry clean guitar' -annotate +10+170 'Ripped speaker' -annotate +10+320 'Power failure' \
    "$out/waveforms.png"
echo "demo: pictures and sounds in $out"
