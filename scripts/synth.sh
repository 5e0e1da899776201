#!/usr/bin/env bash
# Makes sure there is a MIDI system with a General MIDI synthesizer on it, and
# stops again what it started.
#   scripts/synth.sh start STATE_DIR   finds or starts them; one line says which
#   scripts/synth.sh stop STATE_DIR    stops what start started, by the process
#                                      ids it wrote into STATE_DIR (one for each
#                                      start: a later start that found the
#                                      synthesizer there leaves it to the first)
#
# What the user runs is left alone: a JACK server already running is used,
# else an ALSA sequencer, else a JACK server of our own is started (the ALSA
# driver where there is a sound card, the dummy driver where there is none).
# Unless a synthesizer's port is on it already, FluidSynth is started as its
# client "Velloran Synth" with Debian's GM soundfont (VELLORAN_SOUNDFONT names
# another), its sound going to JACK's system playback, PipeWire/PulseAudio or
# ALSA. Latency: FluidSynth renders in periods of 128 frames with two
# buffered; our own JACK server runs 128 frames a period at 48 kHz.
#
# The JACK server is the one JACK_DEFAULT_SERVER names (or "default");
# VELLORAN_MIDI_SYSTEM=jack or alsa puts the synthesizer's MIDI input on that
# system where both are there (the tests use the JACK server). A
# failure is one line on the error stream; start then still exits 0, so that
# the window opens anyway.
set -u

action=${1:-} state=${2:-}
if [ -z "$action" ] || [ -z "$state" ]; then
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
fi
mkdir -p "$state"
started="$state/started" # "NAME PID" a line, for stop
name="Velloran Synth"
soundfont=${VELLORAN_SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
period=128
# Probes must never start a JACK server of their own.
export JACK_NO_START_SERVER=1

say() { echo "velloran: $*"; }
fail() { echo "velloran: $*" >&2; }

jack_answers() { command -v jack_lsp >/dev/null && timeout 3 jack_lsp >/dev/null 2>&1; }
alsa_sequencer() { [ -e /dev/snd/seq ]; }
sound_card() { [ -r /proc/asound/cards ] && grep -q '^ *[0-9]' /proc/asound/cards; }
pulse_server() { [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; }

# A synthesizer's MIDI input: a client whose name says "synth" (FluidSynth,
# Velloran Synth, a hardware synthesizer) or TiMidity.
jack_synth() { timeout 3 jack_lsp 2>/dev/null | grep -qiE '^[^:]*(synth|timidity)[^:]*:.*midi'; }
alsa_synth() { grep -qiE '^Client +[0-9]+ : ".*(synth|timidity).*"' /proc/asound/seq/clients 2>/dev/null; }

remember() { echo "$1 $2" >>"$started"; }

# Waits until `check` succeeds (true) or the process `pid` has died or about
# twenty seconds have passed (false): the soundfont takes a few to load.
wait_for() {
    local pid=$1 check=$2
    for _ in $(seq 1 200); do
        $check && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

last_line() { grep -v '^\s*$' "$1" 2>/dev/null | tail -n 1; }

start_jack() {
    local log="$state/jackd.log" driver
    if sound_card; then
        driver=(-d alsa -r 48000 -p "$period" -n 2)
    else
        driver=(-d dummy -r 48000 -p "$period")
    fi
    local server=()
    [ -n "${JACK_DEFAULT_SERVER:-}" ] && server=(-n "$JACK_DEFAULT_SERVER")
    command -v jackd >/dev/null || { fail "cannot start a JACK server: jackd is not installed (scripts/deps.sh run)"; return 1; }
    jackd --no-realtime "${server[@]}" "${driver[@]}" >"$log" 2>&1 9>&- &
    local pid=$!
    if ! wait_for "$pid" jack_answers; then
        kill "$pid" 2>/dev/null
        fail "cannot start a JACK server (${driver[1]} driver): $(last_line "$log")"
        return 1
    fi
    remember jackd "$pid"
    jack_where="a JACK server of our own (${driver[1]} driver)"
}

start_synth() {
    local system=$1 log="$state/fluidsynth.log" options=(-g 0.5 -z "$period" -c 2 -o synth.cpu-cores=1)
    command -v fluidsynth >/dev/null || { fail "cannot start the synthesizer: fluidsynth is not installed (scripts/deps.sh run)"; return 1; }
    [ -r "$soundfont" ] || { fail "cannot start the synthesizer: no soundfont at $soundfont (fluid-soundfont-gm)"; return 1; }
    local check audio
    if [ "$system" = jack ]; then
        options+=(-m jack -o "midi.jack.id=$name")
        check=jack_synth
    else
        options+=(-m alsa_seq -o "midi.alsa_seq.id=$name")
        check=alsa_synth
    fi
    if jack_answers; then
        options+=(-a jack -o "audio.jack.id=$name" -o audio.jack.autoconnect=1)
        audio="JACK's system playback"
    elif pulse_server; then
        options+=(-a pulseaudio)
        audio="PipeWire/PulseAudio"
    else
        options+=(-a alsa)
        audio="ALSA"
    fi
    # Its command shell reads a pipe that it holds open itself (read and
    # write), so it neither ends at the end of its input nor opens a port.
    local commands="$state/fluidsynth.in"
    rm -f "$commands" && mkfifo "$commands"
    fluidsynth "${options[@]}" "$soundfont" <>"$commands" >"$log" 2>&1 9>&- &
    local pid=$!
    if ! wait_for "$pid" $check; then
        kill "$pid" 2>/dev/null
        fail "cannot start the synthesizer FluidSynth: $(last_line "$log")"
        return 1
    fi
    remember fluidsynth "$pid"
    synth_audio=$audio
}

case "$action" in
start)
    # One start at a time on the machine, so that two runs never start two
    # synthesizers (the processes it starts do not keep the lock).
    exec 9>"${TMPDIR:-/tmp}/velloran-synth-$(id -u).lock"
    flock 9
    jack_where=
    if jack_answers; then
        jack_where="the running JACK server"
    elif [ "${VELLORAN_MIDI_SYSTEM:-}" = jack ] || ! alsa_sequencer; then
        start_jack || exit 0
    fi
    # The window lists the ALSA sequencer's ports before JACK's, so where
    # both are the synthesizer's MIDI input goes on the sequencer.
    if [ "${VELLORAN_MIDI_SYSTEM:-}" != jack ] && alsa_sequencer; then
        system=alsa where="the ALSA sequencer" present=alsa_synth
    else
        system=jack where=$jack_where present=jack_synth
    fi
    if $present; then
        say "a synthesizer is on $where already; none started"
        exit 0
    fi
    start_synth "$system" || exit 0
    say "started FluidSynth as \"$name\" on $where, its sound to $synth_audio"
    ;;
stop)
    [ -f "$started" ] || exit 0
    # The synthesizer before the server it is a client of.
    gone() { # pid: waits up to 3 s for it to end; false if it has not
        for _ in $(seq 1 30); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
        return 1
    }
    tac "$started" | while read -r what pid; do
        # Only the process start left there: a process id can be reused.
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$what" ] || continue
        # FluidSynth is asked to quit through its shell first: it then closes
        # its JACK client, where a signal leaves the server to find the
        # client gone, which stalls a server that runs its clients in step.
        if [ "$what" = fluidsynth ] && [ -p "$state/fluidsynth.in" ]; then
            timeout 1 sh -c 'echo quit >"$1"' sh "$state/fluidsynth.in" 2>/dev/null || true
            gone "$pid" || true
        fi
        kill "$pid" 2>/dev/null || continue
        gone "$pid" || kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$started" "$state/fluidsynth.in"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
