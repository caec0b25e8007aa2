#!/usr/bin/env bash
# Installs the build into a scratch prefix, stripped as `make install` does, and checks it as a
# Linux desktop and the plug-in hosts would see it; then a user-style install into given folders.
#   install.sh BUILD_DIR VST3_ARCH   (VST3_ARCH: the bundle's binary folder, x86_64-linux, aarch64-linux, ...)
set -euo pipefail

build=$1
readonly arch=$2
readonly uri=https://gritkiln.org/plugins/gnarlbox
readonly presets=("Thick skin" "Ripped speaker" "Shortwave fever" "Insect parliament" "Power failure" "Subterranean")
readonly vst3_binary=lib/vst3/Gnarlbox.vst3/Contents/$arch/Gnarlbox.so
readonly preset_dir=share/vst3/presets/Gritkiln/Gnarlbox
unset GNARLBOX_LV2_DIR GNARLBOX_VST3_DIR GNARLBOX_VST3_PRESET_DIR # the default layout under the prefix
prefix="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-install.XXXXXX")"
trap 'rm -rf "$prefix" "$prefix.log"' EXIT

die() {
    echo "install: $*" >&2
    exit 1
}

install_to() {
    cmake --install "$build" --prefix "$1" --strip > "$prefix.log" 2>&1 || { cat "$prefix.log"; die "cmake --install failed"; }
}

install_to "$prefix"

for f in bin/gnarlbox bin/gnarlbox-render lib/lv2/Gnarlbox.lv2/manifest.ttl lib/lv2/Gnarlbox.lv2/presets.ttl \
    lib/lv2/Gnarlbox.lv2/Gnarlbox.so "$vst3_binary" share/applications/gnarlbox.desktop \
    share/icons/hicolor/256x256/apps/gnarlbox.png; do
    [ -e "$prefix/$f" ] || die "$f is missing"
done
[ -x "$prefix/bin/gnarlbox" ] && [ -x "$prefix/bin/gnarlbox-render" ] || die "programs not executable"

# Every binary stripped: no symbol table and no debug sections left.
for f in bin/gnarlbox bin/gnarlbox-render lib/lv2/Gnarlbox.lv2/Gnarlbox.so "$vst3_binary"; do
    sections="$(readelf -S -W "$prefix/$f")"
    ! grep -q -E ' \.(symtab|debug_[a-z_]+) ' <<< "$sections" || die "$f is not stripped"
done

desktop-file-validate "$prefix/share/applications/gnarlbox.desktop"
grep -qx 'Categories=AudioVideo;Audio;' "$prefix/share/applications/gnarlbox.desktop"

# The LV2 as lilv reads it, with the LV2 core bundles (package lv2-dev) that define the plug-in classes.
lv2core=""
for dir in /usr/lib/lv2 /usr/lib/x86_64-linux-gnu/lv2 /usr/local/lib/lv2; do
    [ -f "$dir/core.lv2/manifest.ttl" ] && lv2core="$dir" && break
done
[ -n "$lv2core" ] || die "the LV2 core bundles are missing (scripts/setup.sh installs lv2-dev)"
info="$(LV2_PATH="$prefix/lib/lv2:$lv2core" lv2info "$uri")"
grep -q 'Name: *Gnarlbox' <<< "$info" || { echo "$info"; die "lv2info does not know the plug-in"; }
grep -q "Binary: *file://$prefix/lib/lv2/Gnarlbox.lv2/Gnarlbox.so" <<< "$info" || die "wrong LV2 binary"
grep -qx $'\tClass: *Distortion Plugin' <<< "$info" || die "the LV2 is not a distortion: $(grep Class: <<< "$info" | head -1)"
grep -qx $'\tAuthor Email: *mailto:gnarlbox@gritkiln.org' <<< "$info" || die "the LV2 maintainer is not a mailto: URI"
mono="$(LV2_PATH="$prefix/lib/lv2:$lv2core" lv2info "$uri#mono")"
grep -q 'Name: *Gnarlbox Mono' <<< "$mono" || { echo "$mono"; die "lv2info does not know the mono plug-in"; }
listed="$(awk '/^\tPresets:/ { on = 1; next } /^$/ { on = 0 } on { sub(/^[ \t]+/, ""); print }' <<< "$info" | sort)"
[ "$listed" = "$(printf '%s\n' "${presets[@]}" | sort)" ] || die "LV2 presets listed: $listed"

# The stripped plug-in still loads, and applies its presets as hosts do.
python3 "$(dirname "$0")/../lv2/check_presets.py" "$build/tests/lv2-preset-host" "$prefix/lib/lv2" > /dev/null \
    || die "the installed LV2 does not apply its presets"

# Hosts that offer the mode's labels must send choice indices, the parameter's own range.
grep -q 'rdfs:label "Blackout" ; rdf:value 3 ]' "$prefix/lib/lv2/Gnarlbox.lv2/Gnarlbox.ttl" \
    || die "the mode's LV2 scale points are not choice indices"

# The VST3 as a host's factory scan reads it: plain e-mail, distortion, and the class ID that
# every installed preset file names.
vst3="$("$build/tests/vst3-info" "$prefix/$vst3_binary")" || die "vst3-info failed on the installed VST3"
grep -qx 'email: gnarlbox@gritkiln.org' <<< "$vst3" || { echo "$vst3"; die "VST3 e-mail is not the plain address"; }
component="$(sed -n 's/^class: \([0-9A-F]\{32\}\)\tAudio Module Class\tGnarlbox\tFx|Distortion$/\1/p' <<< "$vst3")"
[ -n "$component" ] || { echo "$vst3"; die "no Fx|Distortion audio module named Gnarlbox in the VST3"; }
for name in "${presets[@]}"; do
    file="$prefix/$preset_dir/$name.vstpreset"
    [ -f "$file" ] || die "VST3 preset \"$name\" is missing"
    [ "$(head -c 4 "$file")" = VST3 ] && [ "$(head -c 40 "$file" | tail -c 32)" = "$component" ] \
        || die "\"$name\" is not a preset file for class $component"
done
[ "$(find "$prefix/$preset_dir" -type f | wc -l)" -eq ${#presets[@]} ] || die "extra files among the VST3 presets"

"$prefix/bin/gnarlbox-render" --help | grep -q '^usage: gnarlbox-render'
identify -format '%w %h\n' "$prefix/share/icons/hicolor/256x256/apps/gnarlbox.png" | grep -qx '256 256'

# A user install: the plug-ins and the VST3 presets where the environment says (make install
# points them at ~/.lv2, ~/.vst3 and ~/.vst3/presets/Gritkiln/Gnarlbox).
user="$prefix/user"
GNARLBOX_LV2_DIR="$user/.lv2" GNARLBOX_VST3_DIR="$user/.vst3" \
    GNARLBOX_VST3_PRESET_DIR="$user/.vst3/presets/Gritkiln/Gnarlbox" install_to "$user/.local"
for f in .lv2/Gnarlbox.lv2/Gnarlbox.so ".vst3/Gnarlbox.vst3/Contents/$arch/Gnarlbox.so" \
    ".vst3/presets/Gritkiln/Gnarlbox/Power failure.vstpreset" .local/bin/gnarlbox; do
    [ -e "$user/$f" ] || die "user install: $f is missing"
done
[ ! -e "$user/.local/lib/lv2" ] && [ ! -e "$user/.local/lib/vst3" ] && [ ! -e "$user/.local/share/vst3" ] \
    || die "user install: plug-ins also went under the prefix"

echo "install: OK ($prefix)"
