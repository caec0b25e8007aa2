#!/usr/bin/env bash
# MIDI from outside reaches the LV2 plug-in: jalv hosts the built bundle on a private JACK
# server (dummy backend), a tone goes in, JACK MIDI clients send notes and controllers, and
# jack_rec records the tone and the plug-in's output side by side in the same cycles.
#
#   lv2-midi.sh BUNDLE       (the built Gnarlbox.lv2, or the folder that holds it)
#
# Host run: ccX = 7 and ccTouch = 188 (note 60) set by jalv on the control ports.
#   1. Controllers 7 and 8 (and 7 on channel 10) arrive: the output stays the input bit for bit.
#      (What x does with them the in-process test lv2-plugin checks: the plug-in's own changes
#      have no way back to a host's control ports.)
#   2. jack_midiseq loops note 60 and the unassigned note 62: the output is engaged while
#      note 60 is held and exactly dry otherwise.
# State run: ccTouch = 64 and x = 0.75 come from a saved LV2 state that jalv loads.
#   3. Controller 64 at 127, then 0, then controller 65, then 64 at value 1: the output is
#      engaged for the two presses of controller 64 only.
#
# jalv.gtk3 with its generic UI runs under a private Xvfb.
# E2E_KEEP=1 keeps the work folder for a look at the recordings.
set -euo pipefail

readonly uri="https://gritkiln.org/plugins/gnarlbox"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"
readonly rate=48000

die() {
    echo "lv2-midi: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: $0 BUNDLE"
lv2_dir="$(cd "$1" && pwd)" || die "no folder $1"
[[ "$lv2_dir" == *.lv2 ]] && lv2_dir="$(dirname "$lv2_dir")"
[ -f "$lv2_dir/Gnarlbox.lv2/manifest.ttl" ] || die "no Gnarlbox.lv2 bundle in $lv2_dir"

require_tools jackd jack_wait jack_lsp jack_connect jack_metro jack_midiseq jack_rec jalv.gtk3 Xvfb \
    python3 stdbuf timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-lv2-midi.XXXXXX")"
pids=()

cleanup() {
    local status=$?
    set +eu
    finish_run lv2-midi "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private X server and JACK server: nothing here touches another session's.
export HOME="$work/home" NO_AT_BRIDGE=1 LV2_PATH="$lv2_dir"
mkdir -p "$HOME"

start_xvfb "$work" -screen 0 640x480x24 || die "Xvfb did not start"

start_jack "gnarlbox-e2e-$$" "$rate" || die "jackd did not start"
start_tone 220 || die "jack_metro did not start"

jalv_pid=""
start_jalv() {
    local name=$1
    shift
    stdbuf -oL -eL jalv.gtk3 -g -d -x --jack-name gbx "$@" "$uri" > "$work/$name.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    wait_for 20 has_port gbx:in || die "jalv did not bring up the plug-in"
    connect_tone gbx:audio_in_1 gbx:audio_in_2 || die "the tone could not be connected to the plug-in's inputs"
}

stop_jalv() {
    stop "$jalv_pid"
    wait_for 5 bash -c '! jack_lsp 2>/dev/null | grep -q "^gbx:"' || die "jalv did not leave"
}

midi_send() { timeout 20 python3 "$here/jack_midi_send.py" "$@"; }
check() { python3 "$here/lv2_midi_check.py" "$@"; }

echo "== host run: ccX = 7, ccTouch = 188 (note 60) set through jalv"
start_jalv host -c ccX=7 -c ccTouch=188

echo "-- 1. controllers"
# x <- 0, 1, (controller 8: nothing), 64/127, then 32/127 from channel 10
record_while gbx:audio_out_ controllers.wav 2 \
    midi_send cc gbx:in 4800:b00700 9600:b0077f 14400:b00800 19200:b00740 24000:b90720
check audio "$work/controllers.wav" --dry

echo "-- 2. notes from jack_midiseq"
# 0.5 s loop: note 60 held for 9600 frames from 0, note 62 for 9600 frames from 12000.
jack_midiseq seq $((rate / 2)) 0 60 9600 12000 62 9600 > "$work/seq.log" 2>&1 &
seq_pid=$!
pids+=("$seq_pid")
wait_for 10 has_port seq:out || die "jack_midiseq did not start"
jack_connect seq:out gbx:in
record_while gbx:audio_out_ notes.wav 2 true
check audio "$work/notes.wav" --runs E:9600,D:14400 --repeat --min-runs 5
stop "$seq_pid"
stop_jalv

echo "== state run: ccTouch = 64, x = 0.75 from a saved state"
python3 "$here/lv2_state.py" "$work/state" "$uri" ccTouch=64 x=0.75
start_jalv state -l "$work/state"

echo "-- 3. a controller as touch"
# 64 pressed (127) and released; 65 pressed and released; 64 pressed with value 1, released.
record_while gbx:audio_out_ touch-cc.wav 3 \
    midi_send touch gbx:in 4800:b0407f 14400:b04000 24000:b0417f 33600:b04100 43200:b04001 52800:b04000
check audio "$work/touch-cc.wav" --runs E:9600,D:28800,E:9600
stop_jalv

echo "lv2-midi: OK"
