#!/usr/bin/env bash
# The LV2 plug-ins under jalv's console (no UI), as a user drives them from a terminal: jalv hosts
# the built bundle on a private JACK server (dummy backend), a tone goes in, commands go to
# jalv's standard input and jack_rec records the tone and the plug-in's outputs.
#
#   lv2-jalv.sh BUNDLE_FOLDER     (the folder holding Gnarlbox.lv2)
#
# For the stereo and the mono plug-in:
#   1. `controls` prints the real values (the defaults); the output is the input bit for bit.
#   2. `set engage 1` engages: every output window differs from the input.
#   3. `preset` applies "Power failure": `controls` prints its values and the sound changes.
#   4. `set engage 0` returns the dry signal.
# E2E_KEEP=1 keeps the work folder.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"

die() {
    echo "lv2-jalv: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: $0 BUNDLE_FOLDER"
lv2_dir="$(cd "$1" && pwd)" || die "no folder $1"
[ -f "$lv2_dir/Gnarlbox.lv2/manifest.ttl" ] || die "no Gnarlbox.lv2 bundle in $lv2_dir"

require_tools jackd jack_wait jack_lsp jack_connect jack_metro jack_rec jalv python3 stdbuf timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-lv2-jalv.XXXXXX")"
pids=()

cleanup() {
    local status=$?
    set +eu
    exec 3>&- 2> /dev/null
    finish_run lv2-jalv "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" LV2_PATH="$lv2_dir"
unset DISPLAY
mkdir -p "$HOME"

start_jack "gnarlbox-jalv-$$" || die "jackd did not start"
start_tone 220 || die "jack_metro did not start"

check() { python3 "$here/lv2_midi_check.py" "$@"; }
log=""
# Sends a console command; waits until jalv has printed all the lines that follow it.
command_until() {
    local pattern=$1
    shift
    local before
    before=$(wc -l < "$log")
    echo "$*" >&3
    wait_for 10 bash -c "tail -n +$((before + 1)) '$log' | grep -q -- '$pattern'" || die "no '$pattern' after '$*'"
}
# The value jalv's `controls` prints for SYMBOL, the last time it printed it.
printed() { grep -E "^(> )*$1 = " "$log" | tail -n 1 | sed 's/.* = //'; }

for uri in "https://gritkiln.org/plugins/gnarlbox" "https://gritkiln.org/plugins/gnarlbox#mono"; do
    name=stereo
    outputs=(gbx:audio_out_1 gbx:audio_out_2)
    if [[ "$uri" == *"#mono" ]]; then
        name=mono
        outputs=(gbx:audio_out_1 gbx:audio_out_1)
    fi
    echo "== $name: $uri"
    log="$work/jalv-$name.log"
    rm -f "$work/commands"
    mkfifo "$work/commands"
    stdbuf -oL -eL jalv -x -n gbx "$uri" < "$work/commands" > "$log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 3> "$work/commands"
    wait_for 20 has_port gbx:audio_out_1 || die "jalv did not bring up the plug-in"
    # shellcheck disable=SC2046 # one port name per word
    connect_tone $(jack_lsp | grep '^gbx:audio_in_') || die "the tone could not be connected to the plug-in"

    record() { record_while gbx:audio_out_ "$name-$1.wav" 1 true; }
    record_while() {
        local file=$2 seconds=$3
        timeout $((seconds + 15)) jack_rec -f "$work/$file" -d "$seconds" -b 32 \
            tone:600_bpm "${outputs[0]}" "${outputs[1]}" > "$work/rec-$file.log" 2>&1 &
        local rec=$!
        pids+=("$rec")
        wait_for 10 connected "${outputs[0]}" || die "jack_rec did not connect"
        wait "$rec" || die "jack_rec failed"
    }

    echo "-- 1. the real values; dry"
    command_until '^ccPanic = ' controls
    [ "$(printed x)" = 0.250000 ] && [ "$(printed output)" = -9.000000 ] && [ "$(printed engage)" = 0.000000 ] \
        && [ "$(printed ccTouch)" = -1.000000 ] || die "controls printed x=$(printed x) output=$(printed output)"
    record dry
    check audio "$work/$name-dry.wav" --dry

    echo "-- 2. set engage 1"
    command_until '^\(> \)*engage = 1.000000' set engage 1
    record engaged
    check audio "$work/$name-engaged.wav" --engaged

    echo "-- 3. preset Power failure"
    echo "presets" >&3
    wait_for 10 grep -q "(Power failure)" "$log" || die "jalv lists no Power failure"
    preset="$(grep -o "https://[^ ]* (Power failure)" "$log" | head -1 | cut -d' ' -f1)"
    echo "preset $preset" >&3
    command_until '^\(> \)*ccPanic = ' controls
    [ "$(printed x)" = 0.900000 ] && [ "$(printed y)" = 0.750000 ] && [ "$(printed output)" = -12.000000 ] \
        && [ "$(printed mode)" = 3.000000 ] && [ "$(printed engage)" = 1.000000 ] \
        || die "after the preset controls printed x=$(printed x) y=$(printed y) mode=$(printed mode)"
    record preset
    check audio "$work/$name-preset.wav" --engaged
    check levels "$work/$name-engaged.wav" "$work/$name-preset.wav" --differ-by 1

    echo "-- 4. set engage 0"
    command_until '^\(> \)*engage = 0.000000' set engage 0
    record released
    check audio "$work/$name-released.wav" --dry

    exec 3>&-
    stop "$jalv_pid"
    wait_for 5 bash -c '! jack_lsp 2>/dev/null | grep -q "^gbx:"' || die "jalv did not leave"
done

echo "lv2-jalv: OK"
