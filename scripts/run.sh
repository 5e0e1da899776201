#!/usr/bin/env bash
# Installs what is missing, builds incrementally and opens the Velloran window.
#   scripts/run.sh                     opens the window on the current display
#   scripts/run.sh --xvfb [FILE.png]   runs the window under Xvfb, writes a
#                                      screenshot with the drums port list open
#                                      (default velloran-screenshot.png)
#                                      and quits
# Before the window opens, scripts/synth.sh makes sure there is a MIDI system
# with a General MIDI synthesizer on it (what it starts stops with the
# window); VELLORAN_SYNTH=off leaves that out.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=display
shot=velloran-screenshot.png
if [ "${1:-}" = "--xvfb" ]; then
    mode=xvfb
    shot=${2:-$shot}
elif [ -n "${1:-}" ]; then
    echo "usage: $0 [--xvfb [FILE.png]]" >&2
    exit 2
fi

if [ "$mode" = display ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Run '$0 --xvfb' to run the window under Xvfb and write a screenshot to $shot." >&2
    exit 1
fi

scripts/deps.sh run
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velloran

# What this run starts, apart from what another run started.
synth_state=build/synth/run-$$
stop_synth() { [ "${VELLORAN_SYNTH:-}" = off ] || { scripts/synth.sh stop "$synth_state"; rm -rf "$synth_state"; }; }
[ "${VELLORAN_SYNTH:-}" = off ] || scripts/synth.sh start "$synth_state"
trap stop_synth EXIT

if [ "$mode" = display ]; then
    build/velloran
    exit
fi

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
trap 'kill $app $xvfb 2>/dev/null || true; stop_synth' EXIT
for _ in $(seq 1 50); do
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break || true
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
DISPLAY=$display QT_QUICK_BACKEND=software build/velloran &
app=$!
sleep 4
# The drums port list opened, so that the picture shows the ports the window
# found (the list stands there in the 1280x800 window).
DISPLAY=$display xdotool mousemove 186 243 click 1 && sleep 1 || true
DISPLAY=$display import -window root "$shot"
echo "Screenshot written to $shot"
