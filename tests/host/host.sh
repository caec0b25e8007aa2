#!/usr/bin/env bash
# Runs the plug-in host test as a desktop session would see it: a private X server with a
# window manager (a window shown on a bare server can die with BadAtom), and a HOME of its
# own whose ~/.lv2 holds the built LV2 bundle, where JUCE's LV2 host looks.
#
#   host.sh PROGRAM LV2_BUNDLE [gtest options...]
#
# HOST_SHOTS=DIR keeps a screenshot of each format's editor in DIR. E2E_KEEP=1 keeps the
# work folder (HOME, logs).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=../e2e/lib.sh
. "$here/../e2e/lib.sh"

die() {
    echo "host: $*" >&2
    exit 1
}

[ $# -ge 2 ] || die "usage: $0 PROGRAM LV2_BUNDLE [gtest options...]"
program="$(realpath -e "$1")" || die "no file $1"
bundle="$(realpath -e "$2")" || die "no LV2 bundle $2"
shift 2
[ -f "$bundle/manifest.ttl" ] || die "$bundle is not an LV2 bundle"
require_tools Xvfb twm xwininfo import timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-host.XXXXXX")"
# shellcheck disable=SC2034 # filled and read by lib.sh
pids=()
cleanup() {
    local status=$?
    set +eu
    stop_all
    [ "$status" -ne 0 ] && show_logs "$work"
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "host: work folder kept: $work"
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" NO_AT_BRIDGE=1 LC_ALL=C
mkdir -p "$HOME/.lv2"
ln -s "$bundle" "$HOME/.lv2/Gnarlbox.lv2"

start_xvfb "$work" -noreset -screen 0 1280x1024x24 || die "Xvfb did not start"
start_twm "$work" NoDefaults 'UsePPosition "on"' || die "twm did not start"

if [ -n "${HOST_SHOTS:-}" ]; then
    mkdir -p "$HOST_SHOTS"
    export GNARLBOX_HOST_SHOTS
    GNARLBOX_HOST_SHOTS="$(cd "$HOST_SHOTS" && pwd)"
fi

status=0
timeout -k 5 120 "$program" --gtest_brief=1 "$@" || status=$?
[ "$status" -eq 124 ] && die "the host test did not finish within 120 s"
[ "$status" -eq 0 ] || die "FAILED (status $status)"
echo "host: OK"
