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
