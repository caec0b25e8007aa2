#!/usr/bin/env bash
# The LV2 window in a host: lv2-window-host (tests/lv2/WindowHost.cpp) runs two instances of the
# stereo plug-in under a private Xvfb and twm and embeds their windows as LV2 hosts do; xdotool
# plays the editor. Checked from what the window tells the host:
#   1. the window opens at the editor's size;
#   2. a knob drag, a pad press and the UNLEASH button write the control ports (parameter's own
#      units) between touch grabs and releases; a pad release writes engage back to 0, also after
#      a tap quicker than the host's idle calls;
#   3. a host write is not echoed back; KILL and MIDI learn (the plug-in's side) write nothing;
#   4. a host-driven resize scales the editor with the window; the editor's corner asks the host
#      for a new size, aspect kept, within 0.75 to 2 times 1040 x 810;
#   5. closing and opening again, three times, and two windows at once: every close leaves the
#      host's X error handler in place, and the host quits cleanly.
#
#   lv2-window.sh HOST LV2_DIR       (LV2_DIR holds Gnarlbox.lv2)
# E2E_KEEP=1 keeps the work folder (the host's log and screenshots).
set -euo pipefail

readonly uri="https://gritkiln.org/plugins/gnarlbox"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"

die() {
    echo "lv2-window: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: $0 HOST LV2_DIR"
host_tool=$1
lv2_dir="$(cd "$2" && pwd)" || die "no folder $2"
[ -f "$lv2_dir/Gnarlbox.lv2/ui.ttl" ] || die "no Gnarlbox.lv2 with a window in $lv2_dir"
require_tools Xvfb twm xdotool xwininfo timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-lv2-window.XXXXXX")"
pids=()

cleanup() {
    local status=$?
    set +eu
    exec 3>&- 2> /dev/null
    finish_run lv2-window "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home of its own: the window remembers its size there.
export HOME="$work/home" NO_AT_BRIDGE=1 LV2_PATH="$lv2_dir"
mkdir -p "$HOME"

start_xvfb "$work" -screen 0 2400x1800x24 -noreset || die "Xvfb did not start"
start_twm "$work" NoDefaults RandomPlacement 'UsePPosition "on"' || die "twm did not start"

mkfifo "$work/commands"
"$host_tool" "$uri" 2 < "$work/commands" > "$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
exec 3> "$work/commands"

log="$work/host.log"
has_line() { grep -qE "$1" "$log"; }
lines() { wc -l < "$log"; }
# Lines of the log after line $1.
since() { tail -n +$(($1 + 1)) "$log"; }
send() { echo "$*" >&3; }

wait_for 20 has_line '^ready$' || die "the host did not start"
port() { awk -v s="$1" '$1 == "symbol" && $3 == s { print $2 }' "$log"; }
p_x=$(port x) p_y=$(port y) p_fuzz=$(port fuzz) p_engage=$(port engage) p_mode=$(port mode)
[ -n "$p_x" ] && [ -n "$p_fuzz" ] && [ -n "$p_engage" ] && [ -n "$p_mode" ] || die "control ports missing"

# The window of instance $1 as the last "opened" line gave it, and its size from the X server.
window_of() { awk -v i="$1" '$1 == "opened" && $2 == i { w = $3 } END { print w }' "$log"; }
size_of() { xwininfo -id "$1" 2> /dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
is_size() { [ "$(size_of "$1")" = "$2" ]; }
# Within a pixel or two: a remembered size comes back through the scale it was stored as.
is_about() {
    size_of "$1" | awk -F x -v w="$2" -v h="$3" '{ exit ($1 - w) ^ 2 <= 4 && ($2 - h) ^ 2 <= 4 ? 0 : 1 }'
}

open_window() {
    local i=$1 before
    before=$(lines)
    send open "$i"
    wait_for 20 bash -c "tail -n +$((before + 1)) '$log' | grep -q '^opened $i '" || die "window $i did not open"
}

close_window() {
    local i=$1 before
    before=$(lines)
    send close "$i"
    wait_for 20 bash -c "tail -n +$((before + 1)) '$log' | grep -q '^closed $i '" || die "window $i did not close"
    since "$before" | grep -q "^closed $i handler-kept$" || die "closing window $i changed the X error handler"
}

# A point of the 1040 x 810 layout at scale $3 (window pixels).
at() { awk -v x="$1" -v y="$2" -v s="$3" 'BEGIN { printf "%d %d", x * s, y * s }'; }

# Moves to a layout point and presses there; the pointer rests first, as a hand's would.
press() {
    local win=$1 s=$2 x=$3 y=$4
    # shellcheck disable=SC2046
    xdotool mousemove --window "$win" $(at "$x" "$y" "$s")
    sleep 0.2
    xdotool mousedown 1
}
release() { xdotool mouseup 1; }
click() {
    press "$@"
    sleep 0.1
    release
}

# The first write to port $2 of instance $1 after log line $3, and whether it came between a
# touch grab and release of that port.
write_after() { since "$3" | awk -v i="$1" -v p="$2" '$1 == "write" && $2 == i && $3 == p { print $4; exit }'; }
touched_around() {
    since "$3" | awk -v i="$1" -v p="$2" '
        $2 != i || $3 != p { next }
        $1 == "touch" && $4 == 1 { grabbed = 1 }
        $1 == "write" && grabbed { wrote = 1 }
        $1 == "touch" && $4 == 0 && wrote { ok = 1 }
        END { exit ok ? 0 : 1 }'
}
wrote() { [ -n "$(write_after "$1" "$2" "$3")" ]; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit (a > b) ? 0 : 1 }'; }
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit (d < 0.03 && d > -0.03) ? 0 : 1 }'; }

echo "-- 1. the window opens at the editor's size"
open_window 0
win=$(window_of 0)
wait_for 10 is_size "$win" 1040x810 || die "window is $(size_of "$win"), not 1040x810"
has_line '^opened 0 [0-9]+ 1040 810$' || die "the host was not asked for 1040 x 810"

echo "-- 2. edits in the window write the control ports"
mark=$(lines)
press "$win" 1 94 648 # FUZZ, then up: a drag makes the value grow
for _ in 1 2 3; do
    xdotool mousemove_relative -- 0 -25
    sleep 0.1
done
release
wait_for 5 touched_around 0 "$p_fuzz" "$mark" || die "the FUZZ drag wrote no value between touches"
above "$(write_after 0 "$p_fuzz" "$mark")" 0.55 || die "FUZZ went down: $(write_after 0 "$p_fuzz" "$mark")"

mark=$(lines)
# The pad's inner area runs from (28, 174) to (616, 524): this press is x = 0.75, y = 0.25.
press "$win" 1 469 436
wait_for 5 wrote 0 "$p_engage" "$mark" || die "a pad press did not write engage"
[ "$(write_after 0 "$p_engage" "$mark")" = 1.000000 ] || die "a pad press wrote engage $(write_after 0 "$p_engage" "$mark")"
near "$(write_after 0 "$p_x" "$mark")" 0.75 || die "the pad wrote x $(write_after 0 "$p_x" "$mark")"
near "$(write_after 0 "$p_y" "$mark")" 0.25 || die "the pad wrote y $(write_after 0 "$p_y" "$mark")"
mark=$(lines)
release
wait_for 5 wrote 0 "$p_engage" "$mark" || die "a pad release did not write engage"
[ "$(write_after 0 "$p_engage" "$mark")" = 0.000000 ] || die "a pad release wrote engage $(write_after 0 "$p_engage" "$mark")"

# A tap quicker than the host's idle calls: the host still hears the press and the release.
mark=$(lines)
# shellcheck disable=SC2046
xdotool mousemove --window "$win" $(at 300 300 1)
sleep 0.2
xdotool click 1
tapped() {
    since "$mark" | awk -v p="$p_engage" '$1 == "write" && $2 == 0 && $3 == p { seen = seen " " $4 }
        END { exit seen == " 1.000000 0.000000" ? 0 : 1 }'
}
wait_for 5 tapped || die "a tap wrote engage:$(since "$mark" | awk -v p="$p_engage" '$1 == "write" && $3 == p { printf " %s", $4 }')"

mark=$(lines)
click "$win" 1 736 193 # UNLEASH
wait_for 5 touched_around 0 "$p_engage" "$mark" || die "UNLEASH wrote no engage between touches"
[ "$(write_after 0 "$p_engage" "$mark")" = 1.000000 ] || die "UNLEASH wrote engage $(write_after 0 "$p_engage" "$mark")"

echo "-- 3. no echo of the host's writes; KILL and MIDI learn write nothing"
mark=$(lines)
send set 0 "$p_fuzz" 0.2
click "$win" 1 742 283 # LEARN X
click "$win" 1 981 193 # KILL: engage goes off on the plug-in's side
# The mode button afterwards: its write shows that the clicks before it were handled.
click "$win" 1 395 122 # RADIO
wait_for 5 wrote 0 "$p_mode" "$mark" || die "RADIO wrote no mode"
[ "$(write_after 0 "$p_mode" "$mark")" = 1.000000 ] || die "RADIO wrote mode $(write_after 0 "$p_mode" "$mark")"
other=$(since "$mark" | awk -v m="$p_mode" '$1 == "write" && $3 != m')
[ -z "$other" ] || die "writes the window should not have made: $other"
click "$win" 1 742 283 # LEARN X again: stop listening

echo "-- 4. resizing"
send resize 0 1560 1215
wait_for 10 is_size "$win" 1560x1215 || die "the host's resize did not take: $(size_of "$win")"
mark=$(lines)
click "$win" 1.5 645 122 # SWARM, where it is at 1.5 times
wait_for 5 wrote 0 "$p_mode" "$mark" || die "the editor did not scale with the host's size"
[ "$(write_after 0 "$p_mode" "$mark")" = 2.000000 ] || die "at 1.5 times the click hit mode $(write_after 0 "$p_mode" "$mark")"
since "$mark" | grep -q '^resize-request' && die "a host-driven resize was sent back to the host"

# The editor's corner, bottom right, dragged up and left.
mark=$(lines)
xdotool mousemove --window "$win" 1553 1208
sleep 0.2
xdotool mousedown 1
for _ in 1 2 3 4 5; do
    xdotool mousemove_relative -- -80 -80
    sleep 0.1
done
release
wait_for 5 bash -c "tail -n +$((mark + 1)) '$log' | grep -q '^resize-request 0 '" || die "the corner asked the host for no size"
read -r width height < <(since "$mark" | awk '$1 == "resize-request" && $2 == 0 { w = $3; h = $4 } END { print w, h }')
awk -v w="$width" -v h="$height" 'BEGIN { r = w / h; exit (w >= 780 && w < 1560 && h >= 607 && h <= 1620 && r > 1.28 && r < 1.29) ? 0 : 1 }' ||
    die "the corner asked for $width x $height"
wait_for 10 is_size "$win" "${width}x${height}" || die "the window is $(size_of "$win"), not ${width}x${height}"

echo "-- 5. closing and opening again; two windows at once"
for round in 1 2 3; do
    close_window 0
    open_window 0
    win=$(window_of 0)
    # The size the corner gave is remembered.
    wait_for 10 is_about "$win" "$width" "$height" || die "round $round: the window opened at $(size_of "$win")"
done
open_window 1
win1=$(window_of 1)
wait_for 10 is_about "$win1" "$width" "$height" || die "the second window is $(size_of "$win1")"
mark=$(lines)
s=$(awk -v w="$width" 'BEGIN { print w / 1040 }')
click "$win1" "$s" 395 122 # RADIO in the second window (on top)
wait_for 5 wrote 1 "$p_mode" "$mark" || die "the second window wrote no mode"
since "$mark" | grep -q '^write 0 ' && die "the second window's edit reached the first instance's ports"
close_window 0
close_window 1
send quit
for _ in $(seq 100); do
    kill -0 "$host_pid" 2> /dev/null || break
    sleep 0.1
done
wait "$host_pid" || die "the host did not quit cleanly"

echo "lv2-window: OK"
