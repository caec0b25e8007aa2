#!/usr/bin/env bash
# Draws resources/gnarlboxLogo.png: a 1254 x 1254 RGBA fuzz-pedal badge, transparent outside the
# badge, in the editor's palette and the display font (resources/RubikDirt-Regular.ttf, see
# make-font.sh). Needs ImageMagick 6 (convert) and awk. Every random-looking detail comes from a
# fixed seed, so the picture is the same on every run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
font="$root/resources/RubikDirt-Regular.ttf"
out="${1:-$root/resources/gnarlboxLogo.png}"
[ -f "$font" ] || { echo "missing $font (run scripts/make-font.sh)" >&2; exit 1; }

if command -v magick >/dev/null; then im=(magick); else im=(convert); fi

# Palette (ARGB 0xff...): the editor's own colours.
ink='#100c13'
panel='#251a29'
bone='#ffffe5'
acid='#eaff00'
magenta='#ff008e'

size=1254
c=627 # centre

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Jagged outer edge: a torn saw-blade of 44 teeth with a little irregularity per tooth.
awk -v c=$c 'BEGIN {
    srand(4); n = 44; pi = atan2(0, -1); s = "";
    for (i = 0; i < 2 * n; i++) {
        a = i * pi / n - pi / 2;
        r = (i % 2 == 0) ? 616 - rand() * 40 : 546 + rand() * 14;
        a += (rand() - 0.5) * 0.05;
        s = s sprintf("%.1f,%.1f ", c + r * cos(a), c + r * sin(a));
    }
    print s }' >"$work/teeth"

# Clipped waveform across the middle: a sine squashed into a hard, slightly lopsided clip.
awk -v c=$c 'BEGIN {
    pi = atan2(0, -1); s = "";
    for (x = 0; x <= 740; x += 4) {
        v = 2.6 * sin(x / 740 * 5 * pi + 0.3);
        if (v > 1) v = 1; if (v < -0.7) v = -0.7;
        s = s sprintf("%.1f,%.1f ", c - 370 + x, c + 10 - v * 62);
    }
    print s }' >"$work/wave"

# Grit: specks of ink and bone scattered over the face, drawn under everything on it.
awk -v c=$c 'BEGIN {
    srand(11); pi = atan2(0, -1);
    for (i = 0; i < 1400; i++) {
        a = rand() * 2 * pi; r = sqrt(rand()) * 470; d = 1 + rand() * rand() * 7;
        x = c + r * cos(a); y = c + r * sin(a);
        printf "fill %s circle %.1f,%.1f %.1f,%.1f\n", (rand() < 0.75 ? "#0c080e80" : "#ffffe51c"), x, y, x + d, y;
    } }' >"$work/grit"

# Two screws holding the face on, like a pedal enclosure (slots at odd angles).
awk -v c=$c 'BEGIN {
    pi = atan2(0, -1); srand(3);
    for (k = 0; k < 2; k++) {
        x = c; y = c + (k == 0 ? -428 : 428);
        printf "fill #3b2b40 stroke #100c13 stroke-width 6 circle %.1f,%.1f %.1f,%.1f\n", x, y, x + 26, y;
        t = rand() * pi; dx = 17 * cos(t); dy = 17 * sin(t);
        printf "stroke #100c13 stroke-width 7 line %.1f,%.1f %.1f,%.1f\n", x - dx, y - dy, x + dx, y + dy;
    } }' >"$work/screws"

"${im[@]}" -size ${size}x${size} xc:none \
    -fill "$magenta" -stroke "$ink" -strokewidth 14 -draw "polygon $(cat "$work/teeth")" \
    -stroke none -fill "$ink" -draw "circle $c,$c $c,$((c - 540))" \
    -fill "$panel" -stroke "$acid" -strokewidth 16 -draw "circle $c,$c $c,$((c - 505))" \
    -stroke none -draw "$(cat "$work/grit")" \
    -fill none -stroke "$magenta" -strokewidth 5 -draw "circle $c,$c $c,$((c - 470))" \
    -draw "$(cat "$work/screws")" \
    "$work/face.png"

# Words: "GNARL" above the wave in acid, "BOX" below in magenta, each on a thick ink outline so
# they hold up when the badge is shrunk to toolbar size.
text() { # text pointsize y-offset colour
    "${im[@]}" "$work/face.png" -font "$font" -pointsize "$2" -gravity center \
        -fill "$ink" -stroke "$ink" -strokewidth 30 -annotate "+0$3" "$1" \
        -stroke none -fill "$4" -annotate "+0$3" "$1" "$work/face.png"
}
text GNARL 300 -190 "$acid"
text BOX 330 +250 "$magenta"

# The clipped wave rides on an ink plate between the words, bone on ink.
"${im[@]}" "$work/face.png" \
    -fill "$ink" -stroke none -draw "roundrectangle $((c - 410)),$((c - 78)) $((c + 410)),$((c + 98)) 34,34" \
    -fill none -stroke "$magenta" -strokewidth 5 -draw "roundrectangle $((c - 396)),$((c - 64)) $((c + 396)),$((c + 84)) 24,24" \
    -stroke "$bone" -strokewidth 24 -draw "stroke-linejoin round stroke-linecap round polyline $(cat "$work/wave")" \
    -define png:color-type=6 -define png:bit-depth=8 -define png:exclude-chunks=date,time -strip "PNG32:$out"

echo "wrote $out ($(stat -c %s "$out") bytes)"
