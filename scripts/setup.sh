#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need.
# Packages already present are skipped; sudo is used only when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache make
  juce-modules-source libjack-jackd2-dev
  libflac-dev libvorbis-dev libogg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing and formatting
  clang-14 libclang-rt-14-dev clang-format
  # running and checking the app and the plug-in without hardware
  jackd2 xvfb xdotool x11-utils x11-apps imagemagick twm
  lilv-utils liblilv-dev lv2-dev jalv ecasound sox python3
  # a DAW for the end-to-end test: Ardour 7, headless through ardour7-lua
  ardour
  # assets and demos
  woff2 fluidsynth fluid-soundfont-gm desktop-file-utils
)
# On x86-64 the tests also cross-build for 64-bit ARM and run it under qemu-user.
if [ "$(uname -m)" = x86_64 ]; then
  packages+=(crossbuild-essential-arm64 qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks about realtime priority; the answer does not matter here.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ARM64_SYSROOT=DIR: also Debian's arm64 libraries for the cross build, unpacked into DIR.
if [ -n "${ARM64_SYSROOT:-}" ]; then
  "$(dirname "$0")/arm64-sysroot.sh" "$ARM64_SYSROOT" > /dev/null
fi
