#!/usr/bin/env bash
# Wake-ups per second of every thread of a process hosting 1 and 16 instances of the LV2, loaded
# and idle, automated (a host thread moving a port every 256-frame block at 48 kHz) and idle again
# after every instance's window was opened and closed, each phase over SECONDS (default 10).
# lv2-wake-host (tests/lv2/WakeHost.cpp) hosts and counts; the windows open in a private Xvfb with
# twm. Prints one table: phase, thread, then wakes per second with 1 and with 16 instances.
#
#   scripts/measure-wakeups.sh [BUILD] [SECONDS]      (BUILD: the build folder, default build)
set -euo pipefail

readonly uri="https://gritkiln.org/plugins/gnarlbox"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly root
# shellcheck source=tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"

die() {
    echo "measure-wakeups: $*" >&2
    exit 1
}

build="$(cd "${1:-$root/build}" && pwd)" || die "no build folder ${1:-build}"
seconds=${2:-10}
host="$build/tests/lv2-wake-host"
[ -x "$host" ] || die "no $host: run make build first"
[ -f "$build/lv2/Gnarlbox.lv2/manifest.ttl" ] || die "no LV2 bundle in $build/lv2"
require_tools Xvfb twm xwininfo timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-wakeups.XXXXXX")"
pids=()
cleanup() {
    local status=$?
    set +eu
    finish_run measure-wakeups "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" NO_AT_BRIDGE=1 LV2_PATH="$build/lv2"
mkdir -p "$HOME"
start_xvfb "$work" -screen 0 2400x1800x24 -noreset || die "Xvfb did not start"
start_twm "$work" NoDefaults RandomPlacement || die "twm did not start"

for instances in 1 16; do
    timeout $((seconds * 3 + 60)) "$host" "$uri" "$instances" "$seconds" window >> "$work/wakes.txt" 2> "$work/host-$instances.log" ||
        die "the host failed with $instances instances: $(tail -n 5 "$work/host-$instances.log")"
done

# wakes INSTANCES PHASE "THREAD" COUNT PER_SECOND  ->  PHASE | THREAD | 1 | 16
awk -F'"' '
    { split($1, head, " "); split($3, tail, " ")
      key = head[3] SUBSEP $2; rate[key, head[2]] = tail[2]
      if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END {
        printf "%-10s %-16s %8s %8s\n", "phase", "thread", "1", "16"
        for (i = 1; i <= n; i++) {
            split(order[i], part, SUBSEP)
            one = rate[order[i], 1]; sixteen = rate[order[i], 16]
            printf "%-10s %-16s %8s %8s\n", part[1], part[2], one == "" ? "-" : one, sixteen == "" ? "-" : sixteen
        }
    }' "$work/wakes.txt"
