#!/usr/bin/env bash
# Makes a sysroot of Debian 12's arm64 libraries for the aarch64 cross build, without touching the
# machine's own packages: they are downloaded with an apt state of the script's own and unpacked into
# SYSROOT (made again when this script changes). Prints the sysroot's path.
#   scripts/arm64-sysroot.sh SYSROOT
set -euo pipefail

packages=(
  libc6 libgcc-s1 libstdc++6 libcrypt1 libmd0 libbsd0 libuuid1 uuid-dev zlib1g zlib1g-dev
  libasound2 libasound2-dev libjack-jackd2-0 libjack-jackd2-dev libsamplerate0 libopus0 libdb5.3
  libflac12 libflac-dev libogg0 libogg-dev libvorbis0a libvorbisenc2 libvorbisfile3 libvorbis-dev
  libfreetype6 libfreetype-dev libpng16-16 libpng-dev libbrotli1 libbrotli-dev libexpat1 libexpat1-dev
  libfontconfig1 libfontconfig-dev libjpeg62-turbo libjpeg62-turbo-dev libjpeg-dev
  libx11-6 libx11-dev libx11-xcb1 libxau6 libxau-dev libxdmcp6 libxdmcp-dev libxcb1 libxcb1-dev
  libxext6 libxext-dev libxinerama1 libxinerama-dev libxrandr2 libxrandr-dev libxrender1 libxrender-dev
  libxcursor1 libxcursor-dev libxcomposite1 libxcomposite-dev libxfixes3 libxfixes-dev
  x11proto-dev xtrans-dev libpthread-stubs0-dev
  libgl-dev libgl1 libglx-dev libglx0 libglvnd0
  libgtest-dev libgmock-dev googletest libbenchmark1debian libbenchmark-dev
  lv2-dev liblilv-0-0 liblilv-dev libserd-0-0 libserd-dev libsord-0-0 libsord-dev libsratom-0-0 libsratom-dev
)

sysroot=$1
key=$(sha256sum "$0" | cut -c1-16)

if [ "$(cat "$sysroot/.made-by" 2>/dev/null)" = "$key" ]; then
  echo "$sysroot"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
apt=(apt-get -q -o APT::Architecture=arm64 -o APT::Architectures::=arm64
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Dir::State::Status=/dev/null
     -o APT::Sandbox::User=root)
"${apt[@]}" update >&2
(cd "$work/debs" && "${apt[@]}" download "${packages[@]}" >&2)

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done

# Absolute links (libfoo.so -> /usr/lib/...) would point into the build machine: make them relative.
find "$sysroot" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" ;;
  esac
done

echo "$key" > "$sysroot/.made-by"
echo "$sysroot"
