# Shared by the end-to-end scripts (sourced): process bookkeeping, bounded waits, private X and
# JACK servers, the test tone.
# The sourcing script keeps the PIDs of what it starts in the array "pids".

# Ends one of our own processes and forgets it.
stop() {
    local pid=$1 i
    for i in "${!pids[@]}"; do
        [ "${pids[i]}" = "$pid" ] && unset 'pids[i]'
    done
    kill -TERM "$pid" 2> /dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
}

# Dies, through the script's own die, on the first of these commands that is not installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || die "$tool is missing (scripts/setup.sh installs it)"
    done
}

# Stops everything still running, newest first.
stop_all() {
    local remaining=("${pids[@]}") i
    for ((i = ${#remaining[@]} - 1; i >= 0; i--)); do
        stop "${remaining[i]}"
    done
}

# The end of a run, from the script's EXIT trap: stops what it started, shows the logs of a
# failed run, removes $work (kept with E2E_KEEP=1) and exits with the run's status.
#   finish_run NAME STATUS
finish_run() {
    local name=$1 status=$2
    stop_all
    if [ "$status" -ne 0 ]; then
        show_logs "$work"
        echo "$name: FAILED"
    fi
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "$name: work folder kept: $work"
    else
        rm -rf "$work"
    fi
    exit "$status"
}

# Prints the tail of every non-empty log in a folder.
show_logs() {
    local log
    for log in "$1"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 25 "$log"; }
    done
}

# A private X server: Xvfb picks a free display and writes its number to $1/display, so no
# two runs can clash. Exports DISPLAY. Further arguments go to Xvfb (the screen, -noreset).
start_xvfb() {
    local work=$1
    shift
    Xvfb -displayfd 5 -nolisten tcp "$@" 5> "$work/display" > "$work/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 10 test -s "$work/display" || return 1
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

# twm on DISPLAY, configured in $1/twmrc with X's built-in font (the fonts of its default
# configuration are not installed) and the further arguments as lines of its own. Returns once
# its icon manager is up.
start_twm() {
    local work=$1
    shift
    printf '%s\n' 'TitleFont "fixed"' 'ResizeFont "fixed"' 'MenuFont "fixed"' 'IconFont "fixed"' \
        'IconManagerFont "fixed"' "$@" > "$work/twmrc"
    twm -f "$work/twmrc" > "$work/twm.log" 2>&1 &
    pids+=($!)
    wait_for 10 bash -c "xwininfo -root -tree 2> /dev/null | grep -q 'TWM Icon Manager'"
}

# A private JACK server named $1 on the dummy backend at $2 Hz (default 48000), 256-frame periods;
# its log in $work/$3.log (default jackd). Synchronous, with a generous client timeout: on a busy
# machine a late client then delays the cycle instead of leaving a stale buffer in a recording.
# Exports what JACK clients need to find it and neither start nor reserve another server, sets
# jack_pid, and returns once the server answers. Needs $work.
start_jack() {
    local name=$1 jack_rate=${2:-48000} log=${3:-jackd}
    export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    jackd -n "$name" --no-realtime -S -t 5000 -d dummy -r "$jack_rate" -p 256 > "$work/$log.log" 2>&1 &
    jack_pid=$!
    pids+=("$jack_pid")
    timeout 15 jack_wait -w -t 10 > /dev/null 2>&1
}

# What a JACK server named $1 that had to be killed leaves in /dev/shm: its sockets and semaphores.
remove_jack_leftovers() {
    rm -f /dev/shm/jack_"$1"_* /dev/shm/jack_sem.*_"$1"_*
}

# The test tone, from a JACK client "tone" on port tone:600_bpm: $1 Hz at half scale, 99 ms in
# every 100 ms; its log in $work/tone.log. Sets tone_pid and returns once the port is there.
start_tone() {
    jack_metro -n tone -b 600 -D 99 -f "$1" -A 0.5 > "$work/tone.log" 2>&1 &
    tone_pid=$!
    pids+=("$tone_pid")
    wait_for 10 has_port tone:600_bpm
}

has_tone() { jack_lsp -c "$1" 2> /dev/null | grep -qx "   tone:600_bpm"; }

# Connects the tone to every input port given, again until each one holds it (JUCE's standalone
# wrapper can reopen its device just after starting), for up to 10 seconds.
connect_tone() {
    wait_for 10 _connect_tone_once "$@"
}
_connect_tone_once() {
    local input
    for input in "$@"; do
        has_tone "$input" || jack_connect tone:600_bpm "$input" 2> /dev/null || return 1
    done
    for input in "$@"; do
        has_tone "$input" || return 1
    done
}

# Polls a condition for up to $1 seconds.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

has_port() { jack_lsp 2> /dev/null | grep -qx "$1"; }
connected() { jack_lsp -c "$1" 2> /dev/null | grep -q "^   "; }

# Records the tone and the outputs OUTPUTS1 and OUTPUTS2 for SECONDS into $work/FILE while
# "COMMAND..." runs; every wait is bounded. Needs $work, "die" and a tone:600_bpm port.
#   record_while OUTPUTS FILE SECONDS COMMAND...     (OUTPUTS e.g. Gnarlbox:out_)
record_while() {
    local outputs=$1 file=$2 seconds=$3
    shift 3
    timeout $((seconds + 15)) jack_rec -f "$work/$file" -d "$seconds" -b 32 \
        tone:600_bpm "${outputs}1" "${outputs}2" > "$work/rec-$file.log" 2>&1 &
    local rec=$!
    pids+=("$rec")
    wait_for 10 connected "${outputs}2" || die "jack_rec did not connect"
    "$@"
    wait "$rec" || die "jack_rec failed"
    ! grep -qi overrun "$work/rec-$file.log" || die "jack_rec lost frames: $(cat "$work/rec-$file.log")"
}
