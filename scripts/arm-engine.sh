#!/usr/bin/env bash
# The engine on 64-bit ARM without ARM hardware: built with Debian's cross compiler (the engine and
# these tools need only the C and C++ runtime) and run under qemu-aarch64.
#
#   arm-engine.sh count   instructions per engaged sample, lanes against the reference
#
# count runs each case twice under a qemu plug-in that counts the guest instructions executed
# (bench/QemuInstructionCounter.c), 24064 and 48128 samples long, and divides the difference of the
# counts by the difference of the lengths: start-up, the lane code's probe and the fade-in drop out.
# The engine is built as for the product (-O3, nothing fused). OUT (default build-arm-engine) holds
# what it builds.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="${OUT:-$root/build-arm-engine}"
cxx=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu
qemu=(qemu-aarch64 -L "$sysroot")

for tool in "$cxx" qemu-aarch64 cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "arm-engine.sh: $tool is missing (apt-get install crossbuild-essential-arm64 qemu-user)" >&2
    exit 1
  fi
done

mkdir -p "$out"
flags=(-O3 -g -DNDEBUG -std=c++17 -ffp-contract=off -fno-fast-math -Wall -Wextra
       -I"$root/plugin" -I"$root/tools")
engine=("$root/plugin/FuzzEngine.cpp" "$root/plugin/LaneMath.cpp")

case "${1:-}" in
  count)
    ;;
  *)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

"$cxx" "${flags[@]}" "$root/bench/CountedRun.cpp" "${engine[@]}" -o "$out/gnarlbox-counted-run"
cc -shared -fPIC -O2 -Wall -Wextra "$root/bench/QemuInstructionCounter.c" -o "$out/qemu-instruction-counter.so"

short=24064
long=48128
modes=(Velcro Radio Swarm Blackout)

# Instructions of one run; its output line (with the checksum) goes to $out/last-run.
instructions() {
  "${qemu[@]}" -plugin "$out/qemu-instruction-counter.so" -d plugin -D "$out/count.log" \
      "$out/gnarlbox-counted-run" "$@" >"$out/last-run"
  awk '/^instructions / { print $2 }' "$out/count.log"
}

# Instructions per sample of one case, and its output's checksum after the long run.
perSample() {
  local first second
  first=$(instructions "$@" "$short")
  second=$(instructions "$@" "$long")
  echo "$(( (second - first) / (long - short) )) $(awk '{ print $NF }' "$out/last-run")"
}

# Share of one Cortex-A72 core at 1.5 GHz for 48 kHz, at IPC 1 and 1.5.
share() { awk -v n="$1" 'BEGIN { printf "%4.1f-%4.1f %%", 100 * n * 48000 / 1.5e9 / 1.5, 100 * n * 48000 / 1.5e9 }'; }

printf '%-9s %-6s %10s %10s %6s %-13s %-13s %s\n' mode bus reference lanes ratio "A72 ref" "A72 lanes" "same output"
for mode in 0 1 2 3; do
  for bus in stereo mono; do
    referenceRun=$(perSample reference "$bus" "$mode")
    lanesRun=$(perSample lanes "$bus" "$mode")
    read -r reference referenceSum <<<"$referenceRun"
    read -r lanes lanesSum <<<"$lanesRun"
    same=no
    [ "$referenceSum" = "$lanesSum" ] && same=yes
    printf '%-9s %-6s %10d %10d %6.3f %-13s %-13s %s\n' "${modes[$mode]}" "$bus" "$reference" "$lanes" \
        "$(awk -v a="$lanes" -v b="$reference" 'BEGIN { print a / b }')" "$(share "$reference")" "$(share "$lanes")" "$same"
  done
done
echo "Instructions per engaged sample (stereo: one sample of both channels) under qemu-aarch64. A72: share"
echo "of one Cortex-A72 core at 1.5 GHz for 48 kHz, at 1.5 to 1 instructions per cycle. Same output: the"
echo "lanes gave the reference path's bits."
