#!/usr/bin/env bash
# The LV2 window in jalv.gtk3, which embeds it through suil as GTK hosts do: jalv hosts the
# stereo plug-in on a private JACK server (dummy backend) under a private Xvfb and twm, a tone
# goes in, xdotool plays the window and jack_rec records the tone and the outputs side by side.
# Twice, each time in a new jalv (jalv opens its window once per run):
#   1. the window appears inside jalv's at the editor's size, 1040 x 810;
#   2. the output is dry; held pad: engaged; released: dry again;
#   3. (first run) UNLEASH: engaged; KILL: dry;
#   4. jalv quits cleanly on SIGINT with the window open (it closes the window first).
# jalv.gtk3 shows nothing of the window's port writes: tests/e2e/lv2-window.sh checks those.
#
#   lv2-window-jalv.sh LV2_DIR       (LV2_DIR holds Gnarlbox.lv2)
# E2E_KEEP=1 keeps the work folder for a look at the recordings.
set -euo pipefail

readonly uri="https://gritkiln.org/plugins/gnarlbox"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"

die() {
    echo "lv2-window-jalv: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: $0 LV2_DIR"
lv2_dir="$(cd "$1" && pwd)" || die "no folder $1"
[ -f "$lv2_dir/Gnarlbox.lv2/ui.ttl" ] || die "no Gnarlbox.lv2 with a window in $lv2_dir"
require_tools jackd jack_wait jack_lsp jack_connect jack_metro jack_rec jalv.gtk3 Xvfb twm xdotool xwininfo \
    python3 stdbuf timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-lv2-window-jalv.XXXXXX")"
pids=()

cleanup() {
    local status=$?
    set +eu
    finish_run lv2-window-jalv "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" NO_AT_BRIDGE=1 LV2_PATH="$lv2_dir"
mkdir -p "$HOME"

start_xvfb "$work" -screen 0 1600x1200x24 -noreset || die "Xvfb did not start"
start_twm "$work" NoDefaults RandomPlacement 'UsePPosition "on"' || die "twm did not start"

start_jack "gnarlbox-window-$$" || die "jackd did not start"
start_tone 220 || die "jack_metro did not start"

check() { python3 "$here/lv2_midi_check.py" "$@"; }
record() { record_while gbx:audio_out_ "$1.wav" 1 true; }

# The window jalv embedded: the unnamed X window of the editor's size (jalv's own are named).
editor_window() { xwininfo -root -tree 2> /dev/null | awk '/\(has no name\)/ && / 1040x810\+/ { print $1; exit }'; }
has_editor_window() { [ -n "$(editor_window)" ]; }

# Rests the pointer on a point of the window first, as a hand would.
point() {
    xdotool mousemove --window "$win" "$1" "$2"
    sleep 0.2
}

for round in 1 2; do
    echo "== jalv run $round"
    stdbuf -oL -eL jalv.gtk3 -x --jack-name gbx "$uri" > "$work/jalv-$round.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    wait_for 20 has_port gbx:audio_out_2 || die "jalv did not bring up the plug-in"
    connect_tone gbx:audio_in_1 gbx:audio_in_2 || die "the tone could not be connected to the plug-in"

    echo "-- 1. the window at the editor's size"
    wait_for 20 has_editor_window || die "no 1040 x 810 window in jalv's: $(xwininfo -root -tree | grep -i jalv)"
    win=$(editor_window)

    echo "-- 2. dry; the pad held: engaged; released: dry"
    record "dry-$round"
    check audio "$work/dry-$round.wav" --dry
    point 469 436 # x = 0.75, y = 0.25 on the pad
    xdotool mousedown 1
    record "held-$round"
    xdotool mouseup 1
    check audio "$work/held-$round.wav" --engaged
    record "released-$round"
    check audio "$work/released-$round.wav" --dry

    if [ "$round" = 1 ]; then
        echo "-- 3. UNLEASH: engaged; KILL: dry"
        point 736 193
        xdotool click 1
        record unleashed
        check audio "$work/unleashed.wav" --engaged
        point 981 193
        xdotool click 1
        record killed
        check audio "$work/killed.wav" --dry
    fi

    echo "-- 4. jalv quits with the window open"
    kill -INT "$jalv_pid"
    for _ in $(seq 100); do
        kill -0 "$jalv_pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -0 "$jalv_pid" 2> /dev/null && die "jalv did not quit"
    wait "$jalv_pid" || die "jalv ended with status $?"
    ! grep -qiE 'X Window System error|BadWindow|BadAtom|Segmentation' "$work/jalv-$round.log" ||
        die "jalv reported: $(grep -iE 'X Window System error|BadWindow|BadAtom|Segmentation' "$work/jalv-$round.log")"
    wait_for 5 bash -c '! jack_lsp 2> /dev/null | grep -q "^gbx:"' || die "jalv's ports stayed"
done

echo "lv2-window-jalv: OK"
