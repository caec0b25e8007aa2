#!/usr/bin/env bash
# Gnarlbox in a real DAW: Debian's Ardour 7, headless through ardour7-lua, on Ardour's own
# "None (Dummy)" backend (no JACK, no sound card). One session with the plug-ins built here
# (the VST3 and the mono LV2 on mono tracks, the stereo LV2 on a stereo track; the tracks are in
# ardour_lib.lua): every parameter read through Ardour, the presets
# Ardour lists, one applied from that list and one saved and loaded through Ardour, a
# recorded take bounced with changed values, a learned controller and engage automation, then
# dry, caged, engaged through the engage control and caged again; then the session saved,
# closed, and opened again by a new ardour7-lua, which reads and bounces it once more. ardour_session.lua and ardour_reopen.lua drive Ardour; ardour_check.py judges.
#
#   ardour.sh VST3_BUNDLE LV2_FOLDER PRESETS PARAMETERS
#     the built Gnarlbox.vst3, the folder holding Gnarlbox.lv2, the build's preset folder (the
#     .vstpreset files in vst3/) and its parameter table (parameters.tsv)
#
# Each run has its own HOME, config and cache folders, so Ardour's settings and plug-in
# cache never leak between runs; Ardour sees only the build tree's bundles (its VST3 path
# setting and LV2_PATH). E2E_KEEP=1 keeps the work folder.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"
readonly ardour_lib=/usr/lib/ardour7

die() {
    echo "ardour: $*" >&2
    exit 1
}

[ $# -eq 4 ] || die "usage: $0 VST3_BUNDLE LV2_FOLDER PRESETS PARAMETERS"
vst3="$(cd "$1" && pwd)" || die "no folder $1"
lv2_dir="$(cd "$2" && pwd)" || die "no folder $2"
[[ "$lv2_dir" == *.lv2 ]] && lv2_dir="$(dirname "$lv2_dir")"
# The binary in the bundle's folder for this machine's architecture (x86_64-linux, aarch64-linux, ...).
module="$(find "$vst3/Contents" -mindepth 2 -maxdepth 2 -path '*-linux/Gnarlbox.so' -print -quit)"
[ -f "$module" ] || die "$vst3 is not the built Gnarlbox.vst3"
[ -f "$lv2_dir/Gnarlbox.lv2/manifest.ttl" ] || die "no Gnarlbox.lv2 bundle in $lv2_dir"
presets="$(cd "$3" && pwd)" || die "no folder $3"
vst3_presets="$presets/vst3"
parameters="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
[ -s "$parameters" ] || die "no parameter table $4"
compgen -G "$vst3_presets/*.vstpreset" > /dev/null || die "no .vstpreset files in $vst3_presets"
require_tools ardour7-lua Xvfb python3 timeout
[ -x "$ardour_lib/ardour-vst3-scanner" ] || die "no $ardour_lib/ardour-vst3-scanner (package ardour)"

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-ardour.XXXXXX")"
# shellcheck disable=SC2034 # filled and read by lib.sh
pids=()

cleanup() {
    local status=$?
    set +e
    stop_all
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; }
        done
        echo "ardour: FAILED"
    fi
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "ardour: work folder kept: $work"
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export LV2_PATH="$lv2_dir" NO_AT_BRIDGE=1
unset JACK_DEFAULT_SERVER
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

# VST3 preset files go to the user's VST3 preset folder, where Ardour looks for them.
mkdir -p "$HOME/.vst3/presets/Gritkiln/Gnarlbox"
cp "$vst3_presets"/*.vstpreset "$HOME/.vst3/presets/Gritkiln/Gnarlbox/"

# Release builds hide the dummy backend unless told otherwise.
cat > "$XDG_CONFIG_HOME/ardour7/config" << CONFIG
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$(dirname "$vst3")"/>
  </Config>
</Ardour>
CONFIG

# JUCE inside the plug-ins opens an X display even with no editor (":0.0" when DISPLAY is
# unset): a private Xvfb, so no other X server's coming and going can end the run.
start_xvfb "$work" -screen 0 640x480x24 || die "Xvfb did not start"

# ardour7-lua reads the VST3 plug-in cache without scanning: fill this run's cache with
# Ardour's own scanner, which loads the bundle in a process of its own. Ardour takes the cache
# only when it is newer than the module, in whole seconds: a module linked this very second
# (a rebuild just before the test) must age into the past first.
wait_for 5 bash -c "[ \"\$(date +%s)\" -gt \"\$(stat -c %Y '$module')\" ]" || die "$module is dated in the future"
LD_LIBRARY_PATH="$ardour_lib" timeout 60 "$ardour_lib/ardour-vst3-scanner" -f "$vst3" \
    > "$work/vst3-scan.log" 2>&1 || die "Ardour's VST3 scanner failed on $vst3"
grep -q "Found Plugin: Gnarlbox" "$work/vst3-scan.log" || die "Ardour's VST3 scanner did not find Gnarlbox"

# Runs one Lua script in ardour7-lua. Every step the script takes adds a line to its report, so
# the watchdog waits for the process to end as long as lines keep coming: a call into Ardour that
# does not return within $step_seconds is a hang, reported with the step it hung in (and, with
# gdb at hand, every thread's stack), never a test that waits forever.
readonly step_seconds=30
run_lua() {
    local script=$1 report=$2 log=$3 pid lines=-1 quiet=0
    : > "$report"
    GBX_REPORT="$report" ardour7-lua "$here/$script" > "$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    while kill -0 "$pid" 2> /dev/null; do
        if [ "$(wc -l < "$report")" != "$lines" ]; then
            lines=$(wc -l < "$report")
            quiet=0
        elif ((++quiet > step_seconds * 10)); then
            if command -v gdb > /dev/null; then
                timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" > "$log.stacks" 2>&1 || true
                # The stack of the thread that made the call into the plug-in.
                awk '/^Thread /{if (t ~ /load_preset|load_state|set_state|restore_state/) printf "%s", t; t=""} {t=t $0 "\n"}
                     END {if (t ~ /load_preset|load_state|set_state|restore_state/) printf "%s", t}' "$log.stacks" | cut -c1-160 | head -n 40 >&2 || true
            fi
            stop "$pid"
            die "Ardour hung in $script after: $(tail -n 1 "$report" | cut -c1-200)"
        fi
        sleep 0.1
    done
    local status=0
    wait "$pid" || status=$?
    stop "$pid"
    grep -qx "done" "$report" || die "$script stopped after: $(tail -n 1 "$report" | cut -c1-200)"
    [ "$status" -eq 0 ] || die "ardour7-lua ended with status $status after $script"
}

# The first session: readings, a preset from Ardour's list, bounces, then saved with changed
# values (ardour_check.py --changes) and closed. Then a new ardour7-lua opens it again.
export GBX_LIB="$here/ardour_lib.lua" GBX_SESSION="$work/session"
python3 "$here/ardour_check.py" --changes "$parameters" > "$work/changes.tsv"
GBX_VST3="$vst3" GBX_PRESET="Power failure" GBX_CHANGES="$work/changes.tsv" \
    run_lua ardour_session.lua "$work/report.tsv" "$work/ardour.log"
cp "$work/session/gnarlbox.ardour" "$work/first.ardour"
run_lua ardour_reopen.lua "$work/reopened.tsv" "$work/ardour-reopen.log"

python3 "$here/ardour_check.py" "$parameters" "$vst3_presets" "$work/report.tsv" \
    "$work/reopened.tsv" "$work/first.ardour"
echo "ardour: OK"
