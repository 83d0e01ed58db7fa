#!/bin/sh
# Photographs the settings form as a user sees it: the program in xterm on a virtual X display,
# captured to docs/screenshot.png. Re-runnable; not part of `make check`.
#
# usage: scripts/screenshot.sh [binary [output.png]]
#   binary      the program to show (default: build/release/mixer-settings, built if missing)
#   output.png  where the picture goes (default: docs/screenshot.png)
set -eu

cd "$(dirname "$0")/.."
binary=${1:-build/release/mixer-settings}
output=${2:-docs/screenshot.png}
# fonts-dejavu-core: a monospaced font with the box-drawing characters of the frame and grid.
packages="xvfb xterm x11-apps imagemagick xdotool fonts-dejavu-core"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages:$missing" >&2
        echo "install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

if [ ! -x "$binary" ]; then
    if [ "$binary" != build/release/mixer-settings ]; then
        echo "no program at $binary" >&2
        exit 1
    fi
    make release
fi
binary=$(realpath "$binary")
mkdir -p "$(dirname "$output")"

work=$(mktemp -d)
xvfb_pid=""
xterm_pid=""
cleanup() {
    [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The first display number nobody is using, so a second run or another X server is left alone.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

# Polls `command` every tenth of a second for up to `tries` times.
retry() {
    tries=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then return 1; fi
        sleep 0.1
    done
}

if ! retry 100 xdotool getdisplaygeometry; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

# A terminal of exactly the form's size, declaring 256 colours and 24-bit colour as a modern
# xterm set-up does, so the buttons show their own greens and reds.
title="mixer-settings-screenshot-$$"
xterm -T "$title" -geometry 80x25+0+0 -b 8 -fa "DejaVu Sans Mono" -fs 13 \
    -bg black -fg white -tn xterm-256color \
    -e env COLORTERM=truecolor "$binary" &
xterm_pid=$!

if ! retry 100 xdotool search --name "^$title\$"; then
    echo "xterm did not open a window" >&2
    exit 1
fi
window=$(xdotool search --name "^$title\$" | head -n 1)

# The picture is taken once two captures in a row agree: the form has been drawn in full.
capture() {
    xwd -silent -id "$window" | convert xwd:- "$1"
}
previous="$work/previous.png"
current="$work/current.png"
capture "$previous"
settled=""
for _ in $(seq 50); do
    sleep 0.2
    capture "$current"
    if cmp -s "$previous" "$current" && [ "$(convert "$current" -format '%k' info:)" -gt 2 ]; then
        settled=yes
        break
    fi
    mv "$current" "$previous"
done
if [ -z "$settled" ]; then
    echo "the screen did not settle" >&2
    exit 1
fi
cp "$current" "$output"

# Ctrl-C ends the program with status 0 and xterm closes with it. xterm ignores keys sent to
# it as synthetic events, so the key is typed with the pointer over the window instead.
xdotool mousemove --window "$window" 10 10 key ctrl+c 2>/dev/null
if retry 50 sh -c "! kill -0 $xterm_pid"; then
    xterm_pid=""
else
    echo "the program did not end on Ctrl-C" >&2
    exit 1
fi
echo "wrote $output ($(convert "$output" -format '%wx%h' info:))"
