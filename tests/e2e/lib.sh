# Shared by the end-to-end scripts (sourced): process bookkeeping and bounded waits.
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

# Stops everything still running, newest first.
stop_all() {
    local remaining=("${pids[@]}") i
    for ((i = ${#remaining[@]} - 1; i >= 0; i--)); do
        stop "${remaining[i]}"
    done
}

# Prints the tail of every non-empty log in a folder.
show_logs() {
    local log
    for log in "$1"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 25 "$log"; }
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
