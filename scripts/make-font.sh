#!/usr/bin/env bash
# Rebuilds resources/RubikDirt-Regular.ttf and resources/OFL.txt from the npm package
# @fontsource/rubik-dirt: its latin woff2 is turned back into TrueType with woff2_decompress
# (Debian package woff2). Needs npm and woff2_decompress; writes nothing else.
set -euo pipefail

version="${FONT_VERSION:-5.3.0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/resources"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

command -v woff2_decompress >/dev/null || { echo "woff2_decompress missing (apt-get install woff2)" >&2; exit 1; }

(cd "$work" && npm pack --silent "@fontsource/rubik-dirt@$version" >/dev/null)
tar -xzf "$work"/fontsource-rubik-dirt-"$version".tgz -C "$work"

cp "$work/package/files/rubik-dirt-latin-400-normal.woff2" "$work/font.woff2"
woff2_decompress "$work/font.woff2"
mkdir -p "$out"
cp "$work/font.ttf" "$out/RubikDirt-Regular.ttf"
cp "$work/package/LICENSE" "$out/OFL.txt"

echo "wrote $out/RubikDirt-Regular.ttf ($(stat -c %s "$out/RubikDirt-Regular.ttf") bytes) and $out/OFL.txt"
