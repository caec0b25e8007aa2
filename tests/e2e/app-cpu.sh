#!/usr/bin/env bash
# What the standalone app costs the machine while its window shows, is minimised and is played:
# a private X server with a window manager, a private JACK server (dummy backend) feeding it a
# tone, the app with a HOME of its own (input unmuted), and CPU time read from /proc.
#
#   app-cpu.sh APP [SECONDS [FLOOR_APP]]
#     (the built Gnarlbox executable; seconds per measurement, default 3; the floor app built in
#     tests/floor: JUCE's standalone wrapper around a pass-through processor whose editor is an
#     empty, timer-less component of the app's size)
#
# First, given FLOOR_APP, the floor under the same X server, window manager and JACK server, its
# input unmuted and fed the same tone: the whole process while its window shows and while it is
# minimised. Then the app; measures, each over SECONDS:
#   1. caged, window open, nothing changing: the whole process;
#   2. the window minimised: the whole process;
#   3. the window shown again, the pad held at its centre (engaged, trace moving): the message
#      thread (the process's main thread).
# Prints the figures in % of one core, and a bare JACK client's (the tone generator) as the floor
# for the audio thread; at the end the app's idle figures beside the floor app's, and the
# difference, which is what the app's own code costs. Fails only on a gross regression: above
# APP_CPU_LIMIT (default 10) % for 1 and 2, above APP_CPU_UI_LIMIT (default 15) % for 3; the
# window once cost 25 % caged and minimised, and 30 % on its message thread engaged. Here it
# takes 3-4 % caged, most of it what an empty JUCE window and a bare JACK client take, so a
# tighter limit would fail on a slower machine rather than on a regression.
# As root it runs in a mount namespace of its own with a private /dev/shm, so that other JACK
# servers on the machine (and stale entries they left in JACK's registry) cannot get in its way.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"

die() {
    echo "app-cpu: $*" >&2
    exit 1
}

[ $# -ge 1 ] && [ $# -le 3 ] || die "usage: $0 APP [SECONDS [FLOOR_APP]]"
app="$(realpath -e "$1")" || die "no file $1"
[ -x "$app" ] || die "$1 is not executable"
seconds=${2:-3}
floor=""
if [ $# -eq 3 ]; then
    floor="$(realpath -e "$3")" || die "no file $3"
    [ -x "$floor" ] || die "$3 is not executable"
fi
limit=${APP_CPU_LIMIT:-10}
ui_limit=${APP_CPU_UI_LIMIT:-15}

if [ "$(id -u)" = 0 ] && [ -z "${APP_CPU_OWN_SHM:-}" ] && unshare --mount true 2> /dev/null; then
    exec env APP_CPU_OWN_SHM=1 unshare --mount -- bash -c \
        'mount -t tmpfs -o size=512m tmpfs /dev/shm && exec "$@"' app-cpu "$0" "$@"
fi

require_tools jackd jack_wait jack_lsp jack_connect jack_metro Xvfb twm xdotool xwininfo xprop import python3 getconf timeout

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-app-cpu.XXXXXX")"
readonly jack_name="gnarlbox-cpu-$$"
pids=()
app_pid=""

cleanup() {
    local status=$?
    set +eu
    [ -n "$app_pid" ] && stop "$app_pid"
    stop_all
    remove_jack_leftovers "$jack_name"
    if [ "$status" -ne 0 ]; then
        show_logs "$work"
        echo "app-cpu: FAILED"
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" NO_AT_BRIDGE=1 LC_ALL=C
mkdir -p "$HOME/.config"
# Input unmuted, so the tone reaches the engine and the pad's trace moves (the floor's too).
for name in Gnarlbox GnarlboxFloor; do
    cat > "$HOME/.config/$name.settings" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF
done

start_xvfb "$work" -noreset -screen 0 1280x1024x24 || die "Xvfb did not start"
start_twm "$work" || die "twm did not start"

start_jack "$jack_name" || die "jackd did not start"
start_tone 110 || die "no tone"

# The mapped top-level window of that name.
find_window() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1; }

ticks=$(getconf CLK_TCK)
# utime + stime of a process or of one of its threads, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }
# CPU use over the measurement, in % of one core, of /proc/PID/stat or /proc/PID/task/TID/stat.
measure() {
    local before after
    before=$(cpu_ticks "$1")
    sleep "$seconds"
    after=$(cpu_ticks "$1")
    awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}
over() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v > l) }'; }
window_state() { xprop -id "${1:-$win}" WM_STATE 2> /dev/null | awk '/window state:/ { print $3 }'; }
# Conditions for wait_for, asked afresh each time: a window's state is $1 (of window $2, else
# the app's); a window of that name is mapped.
in_state() { [ "$(window_state "${2:-$win}")" = "$1" ]; }
has_window() { [ -n "$(find_window "$1")" ]; }

if [ -n "$floor" ]; then
    "$floor" > "$work/floor.log" 2>&1 &
    floor_pid=$!
    pids+=("$floor_pid")
    wait_for 30 has_port GnarlboxFloor:in_2 || die "the floor app made no JACK ports"
    connect_tone GnarlboxFloor:in_1 GnarlboxFloor:in_2 || die "the tone could not be connected to the floor app's inputs"
    wait_for 30 has_window GnarlboxFloor || die "no GnarlboxFloor window"
    floor_win="$(find_window GnarlboxFloor)"
    wait_for 10 in_state Normal "$floor_win" || die "the floor app's window is not shown"
    sleep 2 # as long as the app gets below
    floor_idle=$(measure "/proc/$floor_pid/stat")
    xdotool windowminimize "$floor_win"
    wait_for 10 in_state Iconic "$floor_win" || die "the floor app's window did not minimise"
    sleep 0.5
    floor_minimised=$(measure "/proc/$floor_pid/stat")
    echo "floor app (JUCE's wrapper, empty editor): window open $floor_idle %, minimised $floor_minimised %"
    # An interrupt quits it as its window's close button does, leaving JACK cleanly: a client
    # killed in the middle of a cycle can stop the synchronous server's driver.
    kill -INT "$floor_pid"
    wait_for 10 bash -c "! kill -0 $floor_pid 2> /dev/null" || die "the floor app did not quit on an interrupt"
    stop "$floor_pid"
    wait_for 10 bash -c '! jack_lsp 2> /dev/null | grep -q "^GnarlboxFloor:"' || die "the floor app's JACK ports stayed"
fi

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
wait_for 30 has_port Gnarlbox:in_2 || die "the app made no JACK ports"
connect_tone Gnarlbox:in_1 Gnarlbox:in_2 || die "the tone could not be connected to the app's inputs"
wait_for 30 has_window Gnarlbox || die "no Gnarlbox window"
win="$(find_window Gnarlbox)"

# Every thread's ticks ("tid name ticks"), and each one's share between two such lists.
thread_ticks() {
    local t
    for t in /proc/"$app_pid"/task/*; do
        echo "${t##*/} $(tr -d ' ' < "$t/comm") $(cpu_ticks "$t/stat")"
    done | sort
}
per_thread() {
    join <(echo "$1") <(echo "$2") \
        | awk -v hz="$ticks" -v s="$seconds" -v main="$app_pid" '$5 > $3 {
            printf " %s%s %.2f %%", $2, ($1 == main ? "(main)" : ""), 100 * ($5 - $3) / hz / s }'
}

# The status line as the editor draws it ("lit" while engaged), read from the screen; the
# window's scale and border come from its geometry.
status_is() {
    local gx gy gw gh s b
    read -r gx gy gw gh < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }')
    s=$(awk -v w="$gw" 'BEGIN { print (w - 8) / 1040 }') # the window's border is 4 px
    b=$(((gw - $(awk -v s="$s" 'BEGIN { printf "%d", 1040 * s + 0.5 }')) / 2))
    timeout 10 import -window root "$work/status.png" 2> /dev/null || return 1
    # shellcheck disable=SC2046 # four numbers on purpose
    python3 "$here/app_check.py" text "$work/status.png" $(awk -v x="$gx" -v y="$gy" -v h="$gh" -v b="$b" -v s="$s" \
        'BEGIN { printf "%d %d %d %d", x + b + 656 * s, y + h - b - (810 - 395) * s, 225 * s, 27 * s }') \
        --expect "$1" --name "status line" > /dev/null
}

wait_for 20 status_is dark || die "the window never showed the caged status line"
sleep 2 # into the idle steady state: publication slows down after a quiet second
threads_before=$(thread_ticks)
tone_before=$(cpu_ticks "/proc/$tone_pid/stat")
idle=$(measure "/proc/$app_pid/stat")
echo "caged, window open: process $idle % (by thread:$(per_thread "$threads_before" "$(thread_ticks)"))"
# What any JACK client pays for its process cycle here, as a floor for the app's audio thread.
awk -v a="$tone_before" -v b="$(cpu_ticks "/proc/$tone_pid/stat")" -v hz="$ticks" -v s="$seconds" \
    'BEGIN { printf "the tone generator over the same time (a bare JACK client): %.2f %%\n", 100 * (b - a) / hz / s }'

xdotool windowminimize "$win"
wait_for 10 in_state Iconic || die "the window did not minimise"
sleep 0.5
minimised=$(measure "/proc/$app_pid/stat")
echo "minimised: process $minimised %"

xdotool windowmap "$win"
wait_for 10 in_state Normal || die "the window did not come back"
sleep 0.5
read -r wx wy ww wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }')
scale=$(awk -v w="$ww" 'BEGIN { print (w - 8) / 1040 }') # the window's border is 4 px
border=$(((ww - $(awk -v s="$scale" 'BEGIN { printf "%d", 1040 * s + 0.5 }')) / 2))
# The pad's centre: design point 322, 349 in the editor, at the bottom of the window.
px=$(awk -v x="$wx" -v b="$border" -v s="$scale" 'BEGIN { printf "%d", x + b + 322 * s }')
py=$(awk -v y="$wy" -v h="$wh" -v b="$border" -v s="$scale" 'BEGIN { printf "%d", y + h - b - (810 - 349) * s }')
xdotool mousemove --sync "$px" "$py"
wait_for 10 status_is dark || die "the status line is lit before the press"
xdotool mousedown 1
wait_for 10 status_is lit || die "holding the pad did not light the status line"
held_process=$(cpu_ticks "/proc/$app_pid/stat")
held=$(measure "/proc/$app_pid/task/$app_pid/stat")
held_process=$(awk -v a="$held_process" -v b="$(cpu_ticks "/proc/$app_pid/stat")" -v hz="$ticks" -v s="$seconds" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / s }')
xdotool mouseup 1
echo "engaged, pad held: message thread $held %, process $held_process %"
if [ -n "$floor" ]; then
    side_by_side() { awk -v n="$1" -v a="$2" -v f="$3" 'BEGIN { printf "  %-12s %8.2f %% %8.2f %% %+8.2f\n", n, a, f, a - f }'; }
    echo "idle, % of one core: Gnarlbox      floor  above floor"
    side_by_side "window open" "$idle" "$floor_idle"
    side_by_side "minimised" "$minimised" "$floor_minimised"
fi

over "$idle" "$limit" && die "caged with the window open it takes $idle % (limit $limit %)"
over "$minimised" "$limit" && die "minimised it takes $minimised % (limit $limit %)"
over "$held" "$ui_limit" && die "engaged, its message thread takes $held % (limit $ui_limit %)"
awk -v p="$held_process" -v u="$held" 'BEGIN { exit !(p > u + 1) }' \
    || die "the pad held did not engage the effect: the process took $held_process %, no more than its UI"
echo "app-cpu: OK"
