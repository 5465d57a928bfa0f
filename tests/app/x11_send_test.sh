#!/usr/bin/env bash
# The real program in a real X server: start it on a simulated controller, press
# "发送CNC程序文件", choose a program in the file dialog, keep a screenshot while it is sent,
# confirm "发送完毕!", and leave through Esc. The controller must have received the program.
#
#   x11_send_test.sh QUILAN QUILAN_SIM SCREENSHOT
# Runs itself under xvfb-run when no display is given.
set -euo pipefail

quilan=$1
sim=$2
screenshot=$3

if [ -z "${QUILAN_X11_INNER:-}" ]; then
    export QUILAN_X11_INNER=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

# A short folder name, so that the whole path fits the file text of the screenshot.
work=$(mktemp -d /tmp/qx-XXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "x11_send_test: $*" >&2
    import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "$screenshot.failure.png"
    exit 1
}

# Every step waits for its condition (the window is there, has the keyboard focus, the field holds
# the text, the progress moved) before the next; none counts on a pause being long enough.

# Waits up to $1 seconds for the command after it to succeed.
within() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# Gives `window` the keyboard focus and waits until the X server says it has it.
has_focus() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}
focus() {
    local window=$1 deadline=$((SECONDS + 20))
    until has_focus "$window"; do
        [ $SECONDS -lt $deadline ] || fail "window $window never got the keyboard focus"
        xdotool windowfocus "$window" 2>/dev/null || true
        within 1 has_focus "$window" || true
    done
}

# The focused text field's content, read back through the clipboard (select all, copy).
field_holds() {
    xdotool key --clearmodifiers ctrl+a ctrl+c
    [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]
}

# Settings, port map and socket of this test only; COM1 is the simulated controller.
export XDG_CONFIG_HOME=$work/config
export XDG_STATE_HOME=$work/state
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/quilan/ports" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for n in $(seq 2 24); do
    ln -s /nonexistent/quilan-x11-test "$XDG_CONFIG_HOME/quilan/ports/COM$n"
done
ln -s "$work/line" "$XDG_CONFIG_HOME/quilan/ports/COM1"

# A program large enough that its send lasts a few seconds on a pseudo terminal.
program=$work/O1234.nc
for i in $(seq 1 12000); do
    printf 'N%05d G01 X%d.5 Y-%d F300\n' "$i" $((i % 97)) $((i % 53))
done >"$program"

"$sim" --pty "$work/line" --timeout 60 accept "$work/received.nc" >"$work/sim.log" 2>&1 &
pids+=($!)
within 10 test -e "$work/line" || fail "the simulated controller made no line"

"$quilan" >"$work/quilan.log" 2>&1 &
quilan_pid=$!
pids+=($quilan_pid)

within 20 xdotool search --onlyvisible --name '^数控系统通讯软件$' || fail "the dialog did not open"
dialog=$(xdotool search --onlyvisible --name '^数控系统通讯软件$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$dialog")"

# "发送CNC程序文件" sits at 16,20 and is 83 by 14 in the template of 270 by 180 units. A click
# that came before the dialog took input is given again; once the modal file dialog is open,
# another click reaches nothing.
chooser=""
for attempt in 1 2 3; do
    xdotool mousemove --window "$dialog" $((WIDTH * 115 / 540)) $((HEIGHT * 54 / 360)) click 1
    if within 10 xdotool search --onlyvisible --name '^打开$'; then
        chooser=$(xdotool search --onlyvisible --name '^打开$' | head -1)
        break
    fi
done
[ -n "$chooser" ] || fail "no file dialog"

# The name field has the focus when the file dialog opens; the typed path is read back before
# Enter, and typed again when keys went astray.
typed=""
for attempt in 1 2 3; do
    focus "$chooser"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$program"
    if within 5 field_holds "$program"; then
        typed=yes
        break
    fi
done
[ -n "$typed" ] || fail "the name field never showed the path"
# The name field's completion list may take the first Enter; the field still holds the path.
closed=""
for attempt in 1 2 3; do
    focus "$chooser"
    xdotool key Return
    if within 10 sh -c "! xdotool search --onlyvisible --name '^打开$'"; then
        closed=yes
        break
    fi
done
[ -n "$closed" ] || fail "the file dialog stayed open"

# The send is under way once the dialog's picture changes twice (the status texts, then the
# progress): the screenshot is the picture after the progress moved.
import -window "$dialog" "$work/shot-0.png" || fail "no screenshot"
changes=0
shot=0
deadline=$((SECONDS + 60))
while [ $changes -lt 2 ]; do
    [ $SECONDS -lt $deadline ] || fail "the dialog's progress did not move"
    next=$((shot + 1))
    import -window "$dialog" "$work/shot-$next.png" || fail "no screenshot"
    difference=$(compare -metric AE "$work/shot-$shot.png" "$work/shot-$next.png" null: 2>&1 || true)
    if [ "${difference%% *}" != "0" ]; then
        changes=$((changes + 1))
        rm -f "$work/shot-$shot.png"
        shot=$next
    else
        rm -f "$work/shot-$next.png"
    fi
done
cp "$work/shot-$shot.png" "$screenshot"

within 120 xdotool search --onlyvisible --name '^quilan$' || fail "no completion message"
report=$(xdotool search --onlyvisible --name '^quilan$' | head -1)
import -window root "$screenshot.done.png" || true
focus "$report"
xdotool key Return

within 60 grep -q stored "$work/sim.log" || fail "the controller did not store the program"
cmp "$program" "$work/received.nc" || fail "the controller received something else"

# Idle again: Esc leaves the program.
within 10 sh -c "! xdotool search --onlyvisible --name '^quilan$'" || fail "the message stayed open"
focus "$dialog"
xdotool key Escape
within 10 sh -c "! xdotool search --onlyvisible --name '^数控系统通讯软件$'" || fail "Esc did not close the idle dialog"
wait "$quilan_pid" || fail "the program ended with an error"
echo "x11_send_test: sent $(wc -c <"$program") bytes; screenshot in $screenshot"
