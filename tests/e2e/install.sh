#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks it as a Linux desktop would see it.
#   install.sh BUILD_DIR
set -euo pipefail

build=$1
unset GNARLBOX_LV2_DIR # the default layout under the prefix
prefix="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
rm -f "$prefix.log"

for f in bin/gnarlbox bin/gnarlbox-render lib/lv2/Gnarlbox.lv2/manifest.ttl lib/lv2/Gnarlbox.lv2/libGnarlbox.so \
    share/applications/gnarlbox.desktop share/icons/hicolor/256x256/apps/gnarlbox.png; do
    [ -e "$prefix/$f" ] || { echo "install: $f is missing"; exit 1; }
done
[ -x "$prefix/bin/gnarlbox" ] && [ -x "$prefix/bin/gnarlbox-render" ] || { echo "install: programs not executable"; exit 1; }

desktop-file-validate "$prefix/share/applications/gnarlbox.desktop"
grep -qx 'Categories=AudioVideo;Audio;' "$prefix/share/applications/gnarlbox.desktop"

info="$(LV2_PATH="$prefix/lib/lv2" lv2info https://gritkiln.org/plugins/gnarlbox)"
grep -q 'Name: *Gnarlbox' <<< "$info" || { echo "install: lv2info does not know the plug-in"; echo "$info"; exit 1; }
grep -q "Binary: *file://$prefix/lib/lv2/Gnarlbox.lv2/libGnarlbox.so" <<< "$info" || { echo "install: wrong LV2 binary"; exit 1; }

# Hosts that offer the mode's labels must send choice indices, the parameter's own range.
grep -A1 'rdfs:label "Blackout"' "$prefix/lib/lv2/Gnarlbox.lv2/dsp.ttl" | grep -q 'rdf:value 3 ;' \
    || { echo "install: the mode's LV2 scale points are not choice indices"; exit 1; }

"$prefix/bin/gnarlbox-render" --help | grep -q '^usage: gnarlbox-render'
identify -format '%w %h\n' "$prefix/share/icons/hicolor/256x256/apps/gnarlbox.png" | grep -qx '256 256'
echo "install: OK ($prefix)"
