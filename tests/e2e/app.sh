#!/usr/bin/env bash
# The standalone app as a user drives it: a private X server with a window manager and a
# private JACK server (dummy backend), the app launched with a HOME of its own, and every
# step done with the mouse through xdotool.
#
#   app.sh APP OUTDIR     (the built Gnarlbox executable; OUTDIR keeps the screenshots)
#
# Run without JACK (a HOME of its own):
#   0. With no JACK server the window says so in a bar above the mute bar; the audio settings
#      that an interrupt saves name ALSA as the device type, not none. Relaunched, it connects to
#      the JACK server started after it by itself (its ports appear, the bar goes).
# First run:
#   1. The window shows the "Audio input is muted" bar; "Settings..." opens the
#      "Audio/MIDI Settings" dialog, "Mute audio input" is switched off there and the bar goes;
#      Escape closes the dialog.
#   2. A tone goes in; pressing and holding the X/Y pad makes the output change from the
#      input bit for bit to processed, and releasing it brings back the exact input.
#   3. The preset "Shortwave fever" is picked from the preset menu, UNLEASH is switched on
#      (the output is processed throughout), and the window is closed with the close button
#      of its title bar while still engaged.
#   4. The settings file holds the preset's values in "filterState", engage stored as 0,
#      and the input mute off.
# Second run:
#   5. The window where the first run left it, no mute bar, the RADIO mode button lit (the
#      preset's mode), the output dry: the state came back and the effect starts disengaged. The editor's corner dragged out and back:
#      the window grows and shrinks with its top-left where it was. Closing again stores the same
#      state.
#
# Every step waits for a sign that the one before took effect: the window mapped, placed and
# drawn, the dialog drawn and gone, the mute bar gone, the menu drawn and gone, the press and the
# release shown by the editor's status line (lit while engaged), and stretches of recorded
# audio counted in recorded frames, not in wall-clock time.
# JACK keeps its sockets, semaphores and server registry in /dev/shm under the client's name
# only, so a client opening under the same name on another server at the same moment (another
# run of this test, a build's test suite) takes over this one's, and servers that were killed
# leave registry slots behind until no server starts. The run gets a /dev/shm of its own where
# the system allows a private mount (a user namespace), and says so where it does not.
#
# OUTDIR gets screenshots of the screen at each step (00-no-audio.png to 08-resized.png,
# failed.png when a step fails) and the settings file after each close (settings-1.xml,
# settings-2.xml).
# Click points come from the window's geometry: the editor (1040 x 810) sits at the bottom
# of the window, under JUCE's own title bar and the mute bar while that shows.
# The run gives up by itself after E2E_DEADLINE seconds (default 85), with a screenshot and
# the logs. E2E_KEEP=1 keeps the work folder (HOME, logs, recordings).
set -euo pipefail

if [ -z "${GNARLBOX_E2E_PRIVATE_SHM:-}" ]; then
    if unshare --user --map-root-user --mount true 2> /dev/null; then
        export GNARLBOX_E2E_PRIVATE_SHM=1
        # shellcheck disable=SC2016 # expanded by the inner shell
        exec unshare --user --map-root-user --mount bash -c \
            'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
    fi
    echo "app: no private /dev/shm here (unshare refused): JACK is shared with the machine"
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=lib.sh
. "$here/lib.sh"
# JUCE's window: a 26-pixel title bar and a 30-pixel mute bar above the editor, all inside a
# one-pixel border.
# Without an audio device a 56-pixel bar says so above the mute bar.
readonly rate=48000 editor_w=1040 editor_h=810 title_bar_h=26 mute_bar_h=30 device_bar_h=56 deadline=${E2E_DEADLINE:-85}

die() {
    echo "app: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: $0 APP OUTDIR"
app="$(realpath -e "$1")" || die "no file $1"
[ -x "$app" ] || die "$1 is not executable"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
rm -f "$out"/*.png

require_tools jackd jack_wait jack_lsp jack_connect jack_metro jack_rec Xvfb twm xdotool xwininfo import \
    convert compare python3 timeout stat

work="$(mktemp -d "${TMPDIR:-/tmp}/gnarlbox-app.XXXXXX")"
readonly jack_name="gnarlbox-app-$$" jack_name_0="gnarlbox-app-$$-late"
pids=()
app_pid=""
x_up=0

cleanup() {
    local status=$?
    set +eu
    if [ "$status" -ne 0 ] && [ "$x_up" = 1 ]; then
        timeout 10 import -window root "$out/failed.png" 2> /dev/null && echo "app: screen at failure: $out/failed.png"
    fi
    stop_all
    for name in "$jack_name" "$jack_name_0"; do
        remove_jack_leftovers "$name"
    done
    finish_run app "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'echo "app: gave up after $deadline s" >&2; exit 124' USR1

# Every wait below is bounded; this bounds them all, so that a hang still ends in cleanup.
(
    trap 'kill "$sleeper" 2> /dev/null; exit 0' TERM
    sleep "$deadline" &
    sleeper=$!
    wait "$sleeper"
    kill -USR1 $$
) > /dev/null 2>&1 &
pids+=($!)

check() { python3 "$here/app_check.py" "$@"; }
shot() { timeout 20 import -window root "$out/$1.png" || die "no screenshot $1"; }

# The first mapped top-level window with exactly this name.
find_window() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1; }
has_window() { [ -n "$(find_window "$1")" ]; }

# Absolute position and size of a window: "x y w h". xwininfo gives the client's own
# position on the screen; xdotool's geometry counts the window manager's frame twice.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }'
}

# --sync returns once the X server has the pointer there.
move_to() { xdotool mousemove --sync "$1" "$2"; }
click_at() {
    move_to "$1" "$2"
    xdotool click 1
}

# Whether a screen rectangle "W H X Y" looks the same in two captures a tenth of a second apart:
# the app has drawn it and nothing is still arriving (the editor is static while dry and idle).
same_twice() {
    timeout 10 import -window root -crop "${1}x$2+$3+$4" +repage "$work/settle-a.png" 2> /dev/null || return 1
    sleep 0.1
    timeout 10 import -window root -crop "${1}x$2+$3+$4" +repage "$work/settle-b.png" 2> /dev/null || return 1
    [ "$(compare -metric AE "$work/settle-a.png" "$work/settle-b.png" null: 2>&1)" = 0 ]
}
# Waits until a window has kept its place and size and its contents are drawn and still.
settled() {
    local id=$1 what=$2 before="" now
    for _ in $(seq 100); do
        now="$(geometry "$id" 2> /dev/null)" || now=""
        if [ -n "$now" ] && [ "$now" = "$before" ]; then
            # shellcheck disable=SC2086 # "x y w h" on purpose
            set -- $now
            same_twice "$3" "$4" "$1" "$2" && return 0
        fi
        before="$now"
        sleep 0.1
    done
    die "$what did not settle (geometry ${now:-unknown})"
}

# Geometry of the app's window into win, wx, wy, ww, wh and the editor's origin into ex, ey.
main_window() {
    win="$(find_window Gnarlbox)"
    [ -n "$win" ] || die "the Gnarlbox window is gone"
    read -r wx wy ww wh < <(geometry "$win")
    ex=$((wx + (ww - editor_w) / 2))
    ey=$((wy + wh - (ww - editor_w) / 2 - editor_h))
}

# A point given in editor pixels, as screen coordinates.
editor_point() { echo $((ex + $1)) $((ey + $2)); }

# The status line (656, 395, 225 x 27 in the editor) is drawn in acid while engage is on: what
# the editor shows of the processor's engage, read from the screen.
status_is() {
    local sx sy
    read -r sx sy < <(editor_point 656 395)
    timeout 10 import -window root "$work/status.png" 2> /dev/null || return 1
    check text "$work/status.png" "$sx" "$sy" 225 27 --expect "$1" --name "status line" > /dev/null
}
wait_status() { wait_for "$1" status_is "$2"; }

# Seconds of audio that jack_rec has written so far to a recording of three 32-bit channels.
recorded() {
    local size
    size=$(stat -c %s "$work/$1" 2> /dev/null) || size=0
    echo $(((size > 44 ? size - 44 : 0) * 1000 / (12 * rate)))
}
has_recorded() { [ "$(recorded "$1")" -ge "$2" ]; }
# Waits until the recording holds $2 milliseconds of audio more than $3 (the mark).
wait_recorded() {
    wait_for 30 has_recorded "$1" $(($3 + $2)) || die "$1 stopped growing before $(($3 + $2)) ms"
}

# The height the window has with JUCE's title bar and the editor, and $1 pixels in between.
expect_window_height() {
    local want=$(($1 + editor_h + (ww - editor_w) + title_bar_h))
    [ "$wh" -eq "$want" ] || die "window is ${ww}x$wh, expected height $want (mute bar ${1} px)"
}

# Starts the app and waits for its window, placed and drawn.
start_app() {
    "$app" > "$work/$1.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    wait_for 30 has_window Gnarlbox || die "no Gnarlbox window"
    settled "$(find_window Gnarlbox)" "the Gnarlbox window"
    main_window
}

# Waits until the app has ended by itself and forgets it.
app_ended() {
    local status=0
    wait_for 20 bash -c "! kill -0 $app_pid 2> /dev/null" || die "the app is still running after $1"
    wait "$app_pid" || status=$?
    for i in "${!pids[@]}"; do
        [ "${pids[i]}" = "$app_pid" ] && unset 'pids[i]'
    done
    [ "$status" -eq 0 ] || die "the app exited with status $status after $1"
}

launch() {
    "$app" > "$work/$1.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    wait_for 30 has_window Gnarlbox || die "no Gnarlbox window"
    wait_for 20 has_port Gnarlbox:out_2 || die "the app made no JACK ports"
    connect_tone Gnarlbox:in_1 Gnarlbox:in_2 || die "the tone could not be connected to the app's inputs"
    # Placed by the window manager (the frame goes round it after mapping) and drawn.
    settled "$(find_window Gnarlbox)" "the Gnarlbox window"
    main_window
    echo "   window $win at $wx,$wy, ${ww}x$wh; editor at $ex,$ey"
}

# Closes the app with the close button that JUCE draws at the right end of its title bar, as
# a user does; only that (or a quit from the system) saves the state.
close_app() {
    main_window
    closed_at="$wx $wy"
    click_at $((wx + ww - 17)) $((wy + 1 + title_bar_h / 2))
    app_ended "its close button"
    wait_for 10 bash -c '! jack_lsp 2> /dev/null | grep -q "^Gnarlbox:"' || die "the app's JACK ports stayed"
}

# Mode buttons, 235 x 34 from x 28 + 250 i at y 105: whether one is lit in a screenshot,
# judged at its left end, clear of the text.
mode_button() {
    local names=(VELCRO RADIO SWARM BLACKOUT) i bx by
    for i in "${!names[@]}"; do
        [ "${names[i]}" = "$2" ] && break
    done
    read -r bx by < <(editor_point $((28 + 250 * i + 8)) $((105 + 8)))
    check lit "$out/$1.png" "$bx" "$by" 24 18 --expect "$3" --name "$2"
}

# Press at the pad's centre (x 0.5, y 0.5), hold, release: half a second of dry audio recorded
# first, the press shown by the editor, half a second of recorded audio held, the release shown.
hold_pad() {
    wait_recorded pad.wav 500 0
    xdotool mousedown 1
    wait_status 10 lit || die "the editor does not show the press (status line not lit)"
    local mark
    mark=$(recorded pad.wav)
    shot 04-pad-held
    wait_recorded pad.wav 500 "$mark"
    xdotool mouseup 1
    wait_status 10 dark || die "the editor does not show the release (status line still lit)"
    mark=$(recorded pad.wav)
    echo "   press and release seen; release at ${mark} ms of the recording"
    # The dry tail after the release is part of the proof.
    [ "$mark" -lt $((pad_seconds * 1000 - 300)) ] || die "the release came ${mark} ms into a ${pad_seconds} s recording: no dry tail"
}

# Drags the editor's bottom-right corner by $1, $2 pixels in steps, as a hand does, and waits
# until the window has settled at its new size.
drag_corner() {
    local x y w h from_x from_y i border=$(((ww - editor_w) / 2))
    read -r x y w h < <(geometry "$win")
    from_x=$((x + w - border - 5))
    from_y=$((y + h - border - 5))
    move_to "$from_x" "$from_y"
    xdotool mousedown 1
    for i in $(seq 1 10); do
        move_to $((from_x + $1 * i / 10)) $((from_y + $2 * i / 10))
    done
    # Where the drag must end at a known geometry ($3), held until the window has followed the
    # pointer there: a busy machine can take a while over the last steps. Now and then the window
    # misses the last one while it is still being resized; a step off the end and back repeats it.
    if [ -n "${3:-}" ] && ! wait_for 5 is_at "$3"; then
        echo "   the window missed the drag's last step; stepping off the end and back"
        move_to $((from_x + $1 + 1)) $((from_y + $2 + 1))
        move_to $((from_x + $1)) $((from_y + $2))
        wait_for 5 is_at "$3" || true
    fi
    # Released once the last step has been taken up, as a hand lets go.
    settled "$win" "the Gnarlbox window during the drag"
    xdotool mouseup 1
    settled "$win" "the Gnarlbox window after the drag"
}
is_at() { [ "$(geometry "$win")" = "$1" ]; }

# Private X and JACK servers; twm gets a close button in its title bars.
export HOME="$work/home" NO_AT_BRIDGE=1 LC_ALL=C
export JACK_DEFAULT_SERVER="$jack_name" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"
settings="$HOME/.config/Gnarlbox.settings"

start_xvfb "$work" -noreset -screen 0 1280x1024x24 || die "Xvfb did not start"
x_up=1
start_twm "$work" NoDefaults RandomPlacement 'UsePPosition "on"' 'RightTitleButton ":xlogo" = f.delete' || die "twm did not start"

echo "== without JACK"
# A HOME of its own, so that the first run below is a first run, and a JACK server name of its
# own, so that the one started here and the one of the runs below never meet.
HOME="$work/home-0"
JACK_DEFAULT_SERVER="$jack_name_0"
mkdir -p "$HOME"
start_app app-0
expect_window_height $((device_bar_h + mute_bar_h))
shot 00-no-audio
# An interrupt saves the audio settings: ALSA, the fallback, not an empty device type.
kill -INT "$app_pid"
app_ended "an interrupt"
grep -q 'deviceType="ALSA"' "$HOME/.config/Gnarlbox.settings" ||
    die "without JACK the saved audio settings name no ALSA device type: $(grep audioSetup "$HOME/.config/Gnarlbox.settings")"
start_app app-0b
expect_window_height $((device_bar_h + mute_bar_h))
no_jack_window="$(geometry "$win")"
# Started after the app, the server is found without a click.
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -S -t 5000 -d dummy -r "$rate" -p 256 > "$work/jackd-0.log" 2>&1 &
jackd_0=$!
pids+=("$jackd_0")
wait_for 20 has_port Gnarlbox:out_2 || die "the app did not connect to the JACK server started after it"
wait_for 10 bash -c "[ \"\$(xwininfo -id $win | awk '/^ *Height:/ { print \$2 }')\" = $((wh - device_bar_h)) ]" ||
    die "the no-device bar stayed after the app connected to JACK"
settled "$win" "the Gnarlbox window without the no-device bar"
read -r nx ny _ < <(geometry "$win")
[ "$nx $ny" = "$(echo "$no_jack_window" | cut -d' ' -f1-2)" ] ||
    die "the window moved from $no_jack_window to $(geometry "$win") when the bar went"
echo "   connected to the JACK server started after it; window at $nx,$ny"
close_app
stop "$jackd_0"
HOME="$work/home"
JACK_DEFAULT_SERVER="$jack_name"

start_jack "$jack_name" "$rate" || die "jackd did not start"
start_tone 220 || die "jack_metro did not start"

echo "== first run"
launch app-1
expect_window_height "$mute_bar_h"
shot 01-start
mode_button 01-start VELCRO lit
mode_button 01-start RADIO dark

echo "-- 1. input mute off through Audio/MIDI Settings"
# "Settings..." sits at the right end of the mute bar, under JUCE's title bar.
click_at $((wx + ww - 42)) $((wy + 1 + title_bar_h + mute_bar_h / 2))
wait_for 10 has_window "Audio/MIDI Settings" || die "Settings... opened no Audio/MIDI Settings dialog"
dialog="$(find_window "Audio/MIDI Settings")"
settled "$dialog" "the Audio/MIDI Settings dialog"
read -r dx dy dw dh < <(geometry "$dialog")
echo "   dialog at $dx,$dy, ${dw}x$dh"
shot 02-settings
# "Mute audio input" is the top row: from 35 % of the width, one 24-pixel item high, half an
# item down. Click on its text.
click_at $((dx + dw * 35 / 100 + 60)) $((dy + 24))
# The bar goes when the switch is off: the window loses the bar's height.
wait_for 10 bash -c "[ \"\$(xwininfo -id $win | awk '/^ *Height:/ { print \$2 }')\" = $((wh - mute_bar_h)) ]" ||
    die "switching \"Mute audio input\" off did not remove the mute bar"
settled "$dialog" "the dialog after the switch"
shot 03-unmuted-dialog
# Escape closes it, as its close button does. Not twm's close button: twm acts on the press and
# keeps its pointer grab for the release, and when the app has already destroyed the dialog by
# the time the release comes, twm never lets go and no later click reaches the app.
xdotool key Escape
# Gone, not just hidden: the dialog is modal, and JUCE drops presses on the main window until
# its modal manager has let the dialog go, which is when it deletes the window.
wait_for 10 bash -c "! xwininfo -id $dialog > /dev/null 2>&1" || die "the dialog did not close"
# Redrawn where the dialog was, and no longer moving after losing the bar.
settled "$win" "the Gnarlbox window after the dialog"
main_window
expect_window_height 0

echo "-- 2. press and hold the pad"
read -r px py < <(editor_point $((12 + 620 / 2)) $((158 + 382 / 2)))
move_to "$px" "$py"
wait_status 10 dark || die "the status line is lit before the press"
# Long enough for the waits inside; the checks below need only what the conditions marked.
readonly pad_seconds=8
record_while Gnarlbox:out_ pad.wav "$pad_seconds" hold_pad
check audio "$work/pad.wav" --expect D,E,D

echo "-- 3. a preset, UNLEASH, close while engaged"
read -r cx cy < <(editor_point $((730 + 282 / 2)) $((30 + 34 / 2)))
# The window stays where it is through the menu (seconds idle before, a popup over it).
placed="$(geometry "$win")"
click_at "$cx" "$cy"
wait_for 10 has_window menu || die "the preset box opened no menu"
settled "$(find_window menu)" "the preset menu"
read -r mx my mw mh < <(geometry "$(find_window menu)")
shot 05-preset-menu
# "Shortwave fever", the third of six items: x 0.40, y 0.78, Radio.
click_at $((mx + mw / 2)) $((my + mh * 5 / 12))
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^menu\$" > /dev/null 2>&1' || die "the menu stayed"
[ "$(geometry "$win")" = "$placed" ] || die "the window moved from $placed to $(geometry "$win") with the menu"
read -r ux uy < <(editor_point $((656 + 160 / 2)) $((174 + 38 / 2)))
wait_status 10 dark || die "the status line is lit before UNLEASH"
click_at "$ux" "$uy"
move_to $((ux + 300)) $((uy + 400)) # off the button, for a screenshot without hover
wait_status 10 lit || die "the editor does not show UNLEASH (status line not lit)"
record_while Gnarlbox:out_ unleashed.wav 1 true
shot 06-unleashed
check audio "$work/unleashed.wav" --expect E
close_app

echo "-- 4. the settings file"
# "Shortwave fever" (the values are single-precision floats of these decimals)
preset=(x=0.4 y=0.78 fuzz=0.65 starve=0.55 gate=0.15 howl=0.8 sub=0.05 motion=0.45 mix=0.9 output=-12 mode=1)
cp "$settings" "$out/settings-1.xml"
check state "$settings" --expect "${preset[@]}" latch=0 roam=0 ccTouch=-1 --mute 0

echo "== second run"
launch app-2
expect_window_height 0
# Where the first run left it (a window manager that frames it without saying so once moved it
# down by its title bar at every start).
[ "$wx $wy" = "$closed_at" ] || die "relaunched at $wx,$wy, not where the first run closed ($closed_at)"
shot 07-relaunched
mode_button 07-relaunched VELCRO dark
mode_button 07-relaunched RADIO lit

echo "-- 5. relaunched: disengaged, input open, same state"
record_while Gnarlbox:out_ relaunched.wav 1 true
check audio "$work/relaunched.wav" --expect D
# Resized by the editor's corner, the window keeps its top-left (a window manager that frames it
# without saying so once moved it down by its title bar at every step).
placed="$(geometry "$win")"
drag_corner 104 81
read -r gx gy gw gh < <(geometry "$win")
echo "   dragged out: $placed -> $gx $gy $gw $gh"
[ "$gx $gy" = "$wx $wy" ] || die "the window's top-left moved from $wx,$wy to $gx,$gy with the drag"
{ [ "$gw" -gt "$ww" ] && [ "$gh" -gt "$wh" ]; } || die "the drag did not enlarge the window ($placed -> $gx $gy $gw $gh)"
shot 08-resized
drag_corner -104 -81 "$placed"
# The pointer's last moves can reach the app after the window has looked still for a moment.
wait_for 5 is_at "$placed" || die "dragged back, the window is at $(geometry "$win"), not at $placed"
close_app
cp "$settings" "$out/settings-2.xml"
check state "$settings" --expect "${preset[@]}" latch=0 roam=0 ccTouch=-1 --mute 0

echo "app: OK"
