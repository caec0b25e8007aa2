#!/usr/bin/env bash
# Renders a short clean-guitar phrase (demo/phrase.mid through fluidsynth's GM soundfont) dry and
# through each factory preset, draws a spectrogram of each and a waveform picture, all on one
# time axis that ends where the last sound does, and plays the takes where a sound device
# answers (else it says where they are).
#   demo.sh RENDER_TOOL OUT_DIR
set -euo pipefail

render=$1
out=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$out"

"$root/scripts/make-di.sh" "$out/dry.wav"

presets=("Thick skin" "Ripped speaker" "Shortwave fever" "Insect parliament" "Power failure" "Subterranean")
takes=(dry)
titles=("Dry clean guitar")
for name in "${presets[@]}"; do
    slug="$(echo "$name" | tr 'A-Z ' 'a-z-')"
    "$render" "$out/dry.wav" "$out/$slug.wav" --preset "$name" --tail 1.5
    takes+=("$slug")
    titles+=("$name")
    echo "$name: $(sox "$out/$slug.wav" -n stats 2>&1 | awk '/Pk lev dB/ {pk=$4} /RMS lev dB/ {rms=$4} END {print "peak " pk " dB, RMS " rms " dB"}')"
done

# One time axis for every picture: up to where the last take falls below -60 dBFS for good.
seconds_of() { sox --i -D "$1"; }
sounding=0
for take in "${takes[@]}"; do
    sox "$out/$take.wav" "$out/$take-end.wav" reverse silence 1 0.01 -60d reverse
    sounding=$(awk -v a="$sounding" -v b="$(seconds_of "$out/$take-end.wav")" 'BEGIN { print (b > a ? b : a) }')
    rm "$out/$take-end.wav"
done
length=$(awk -v s="$sounding" 'BEGIN { printf "%.2f", s + 0.2 }')
echo "demo: every picture shows the first $length s"

# Each take cut, or padded with silence, to the common length.
to_length=(remix 1 pad 0 "$length" trim 0 "$length")
for i in "${!takes[@]}"; do
    sox -V1 "$out/${takes[i]}.wav" -n "${to_length[@]}" spectrogram -x 900 -y 300 -z 90 -t "${titles[i]}" \
        -c "Gnarlbox demo" -o "$out/${takes[i]}.png"
done

lanes=()
for take in dry ripped-speaker power-failure; do
    sox -V1 "$out/$take.wav" -b 16 -e signed-integer -t wavpcm "$out/$take-16.wav" "${to_length[@]}" # plain PCM for the drawing
    lanes+=("$take=$out/$take-16.wav")
done
python3 "$root/scripts/waveform.py" "$out/waveforms.png" "${lanes[@]}"
rm -f "$out"/*-16.wav
convert "$out/waveforms.png" -font "$root/resources/RubikDirt-Regular.ttf" -fill '#b5a5b8' -pointsize 18 \
    -annotate +10+20 'Dry clean guitar' -annotate +10+170 'Ripped speaker' -annotate +10+320 'Power failure' \
    "$out/waveforms.png"

# Played through the default sound device, if one answers.
if [ "${DEMO_PLAY:-1}" = 1 ] && play -q -n trim 0 0.01 > /dev/null 2>&1; then
    for i in "${!takes[@]}"; do
        echo "playing: ${titles[i]}"
        play -q "$out/${takes[i]}.wav"
    done
else
    echo "demo: no sound device answered, so nothing was played; the takes are WAV files in $out"
fi
echo "demo: pictures and sounds in $out"
