#!/usr/bin/env bash
# Starts or stops a JACK server with the dummy driver for the MIDI tests.
#   jack_fixture.sh start NAME STATE_DIR   starts "jackd -n NAME" and waits until it answers
#   jack_fixture.sh stop NAME STATE_DIR    stops the server that start began, by its process id
set -u
action=$1 name=$2 state=$3
mkdir -p "$state"
pidfile="$state/$name.pid"

case "$action" in
start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        kill "$(cat "$pidfile")" 2>/dev/null; sleep 0.5
    fi
    jackd --no-realtime --sync --timeout 2000 -n "$name" -d dummy -r 48000 -p 256 >"$state/$name.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 1 100); do
        if JACK_DEFAULT_SERVER="$name" timeout 2 jack_lsp >/dev/null 2>&1; then
            echo "JACK server $name answers (pid $(cat "$pidfile"))"
            exit 0
        fi
        kill -0 "$(cat "$pidfile")" 2>/dev/null || break
        sleep 0.1
    done
    echo "JACK server $name did not start:" >&2
    cat "$state/$name.log" >&2
    exit 1
    ;;
stop)
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; exit 0; }
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    rm -f "$pidfile"
    ;;
*)
    echo "usage: $0 start|stop NAME STATE_DIR" >&2
    exit 2
    ;;
esac
