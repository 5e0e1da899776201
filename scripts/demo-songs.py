#!/usr/bin/env python3
"""Writes the demo songs in resources/demo/: short pieces of piano and bass,
no drums, for trying "playback" at once.

    scripts/demo-songs.py [FOLDER]

Each is a Standard MIDI File of format 1 at 480 ticks a quarter: a conductor
track (name, tempo, 4/4), the piano on channel 1 and the bass on channel 2.
The output is the same on every run; run it again after changing a song.
"""
import os
import struct
import sys

TPQ = 480
NOTE = {'C': 0, 'Db': 1, 'D': 2, 'Eb': 3, 'E': 4, 'F': 5, 'Gb': 6, 'G': 7, 'Ab': 8, 'A': 9, 'Bb': 10, 'B': 11}
# Piano voicings over the root (rootless, in the middle of the keyboard) and
# the chord tones a bass line walks on.
VOICING = {
    'maj7': [4, 11, 14, 19], '6': [4, 9, 14, 19], 'm7': [3, 10, 14, 17], '7': [4, 10, 14, 21],
    'm7b5': [3, 6, 10, 15], '7b9': [4, 10, 13, 19], 'm6': [3, 9, 14, 19],
}
TONES = {'maj7': [0, 4, 7, 11], '6': [0, 4, 7, 9], 'm7': [0, 3, 7, 10], '7': [0, 4, 7, 10],
         'm7b5': [0, 3, 6, 10], '7b9': [0, 4, 7, 10], 'm6': [0, 3, 7, 9]}


def chord(name):
    """'Fmaj7' -> (root pitch class, quality)."""
    root = name[:2] if len(name) > 1 and name[1] == 'b' else name[:1]
    return NOTE[root], name[len(root):]


def varlen(value):
    out = [value & 0x7f]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7f))
        value >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes); sorted with note-offs before note-ons at a tick."""
    events = sorted(events, key=lambda e: (e[0], 0 if (e[1][0] & 0xf0) == 0x80 else 1))
    data, now = b'', 0
    for tick, message in events:
        data += varlen(tick - now) + message
        now = tick
    data += varlen(0) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(data)) + data


def meta(kind, payload):
    return bytes([0xff, kind]) + varlen(len(payload)) + payload


class Part:
    def __init__(self, channel, program, name):
        self.channel = channel
        self.events = [(0, meta(0x03, name.encode())), (0, bytes([0xc0 | channel, program]))]

    def note(self, start, length, pitch, velocity):
        self.events.append((start, bytes([0x90 | self.channel, pitch, velocity])))
        self.events.append((start + length, bytes([0x80 | self.channel, pitch, 0])))


def song(path, title, tempo, chords, comp, bass):
    """chords: one chord name a bar (or two, 'Dm7/G7'); comp and bass write a bar."""
    piano, bassist = Part(0, 0, 'Piano'), Part(1, 32, 'Bass')
    bars = [c.split('/') for c in chords]
    for bar, names in enumerate(bars):
        start = bar * 4 * TPQ
        following = bars[(bar + 1) % len(bars)][0]
        comp(piano, start, [chord(n) for n in names], bar)
        bass(bassist, start, [chord(n) for n in names], chord(following), bar)
    end = len(bars) * 4 * TPQ
    conductor = [(0, meta(0x03, title.encode())), (0, meta(0x51, struct.pack('>I', 60000000 // tempo)[1:])),
                 (0, meta(0x58, bytes([4, 2, 24, 8])))]
    # The last chord rings for a bar, with the bass's root under it.
    root, quality = chord(bars[-1][-1])
    for i in VOICING[quality]:
        piano.note(end, 4 * TPQ, 48 + root + i if 48 + root + i < 72 else 36 + root + i, 70)
    bassist.note(end, 4 * TPQ, 28 + (root - 4) % 12, 80)
    end += 4 * TPQ
    conductor.append((end, meta(0x01, b'')))  # keeps the conductor as long as the music
    with open(path, 'wb') as out:
        out.write(b'MThd' + struct.pack('>IHHH', 6, 1, 3, TPQ))
        out.write(track(conductor) + track(piano.events) + track(bassist.events))


def voiced(root, quality, low=50):
    """The voicing of a chord with its lowest note at or above `low`."""
    base = low + (root - low) % 12
    return [base + i - (12 if base + i > 78 else 0) for i in VOICING[quality]]


def bass_note(root, tone=0):
    """A bass pitch from E1 (28) upwards."""
    return 28 + (root + tone - 4) % 12


def per_chord(names):
    """(start in beats, length in beats, chord) for a bar of one or two chords."""
    if len(names) == 1:
        return [(0, 4, names[0])]
    return [(0, 2, names[0]), (2, 2, names[1])]


# Bossa: the piano in the bossa's syncopation, the bass on one and three with
# the fifth leading into the next half bar.
def bossa_comp(piano, start, names, bar):
    hits = [(0, 1.5), (1.5, 1), (3, 1)] if bar % 2 == 0 else [(0.5, 1), (2, 1.5), (3.5, 0.5)]
    for beat, length in hits:
        root, quality = names[0] if beat < 2 or len(names) == 1 else names[1]
        for pitch in voiced(root, quality):
            piano.note(start + int(beat * TPQ), int(length * TPQ) - 30, pitch, 62 + (8 if beat == 0 else 0))


def bossa_bass(bassist, start, names, following, bar):
    for beat, length, (root, quality) in per_chord(names):
        for half in range(0, length, 2):
            at = start + (beat + half) * TPQ
            bassist.note(at, int(1.5 * TPQ) - 20, bass_note(root), 88)
            bassist.note(at + int(1.5 * TPQ), TPQ // 2 - 20, bass_note(root, 7), 76)


# Medium swing: Charleston comping on swung eighths, a walking bass in quarters.
SWUNG = 2 * TPQ // 3


def swing_comp(piano, start, names, bar):
    hits = [(0, 0), (1, SWUNG)] if bar % 4 != 3 else [(0, 0), (2, SWUNG), (3, SWUNG)]
    for beat, offset in hits:
        root, quality = names[0] if beat < 2 or len(names) == 1 else names[1]
        for pitch in voiced(root, quality):
            piano.note(start + beat * TPQ + offset, TPQ // 3 if offset else TPQ // 2, pitch, 66 if offset else 72)


def swing_bass(bassist, start, names, following, bar):
    walk = []
    for beat, length, (root, quality) in per_chord(names):
        tones = TONES[quality]
        walk += [bass_note(root, t) for t in ([0, tones[1], tones[2], tones[1]] if length == 4 else [0, tones[2]])]
    # The last beat leads by a half step into the next chord's root.
    walk[-1] = bass_note(following[0]) + (1 if bar % 2 else -1)
    for beat, pitch in enumerate(walk):
        bassist.note(start + beat * TPQ, TPQ - 40, pitch, 84 if beat % 2 == 0 else 78)


# Ballad: the chord held and then rolled up, the bass in half notes.
def ballad_comp(piano, start, names, bar):
    for beat, length, (root, quality) in per_chord(names):
        pitches = voiced(root, quality, 48)
        at = start + beat * TPQ
        for i, pitch in enumerate(pitches):
            piano.note(at + i * 40, length * TPQ - i * 40 - 20, pitch, 54 + 4 * i)
        # A line above: the chord's top note, then a step below it.
        top = pitches[-1] + 12 if pitches[-1] + 12 <= 84 else pitches[-1]
        piano.note(at + (length // 2) * TPQ, (length // 2) * TPQ - 20, top, 64)


def ballad_bass(bassist, start, names, following, bar):
    for beat, length, (root, quality) in per_chord(names):
        bassist.note(start + beat * TPQ, 2 * TPQ - 30, bass_note(root), 80)
        if length == 4:
            bassist.note(start + (beat + 2) * TPQ, 2 * TPQ - 30, bass_note(root, TONES[quality][2]), 72)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'resources', 'demo')
    os.makedirs(folder, exist_ok=True)
    bossa = ['Fmaj7', 'Fmaj7', 'G7', 'G7', 'Gm7', 'C7', 'Fmaj7', 'Gm7/C7',
             'Fmaj7', 'Fmaj7', 'G7', 'G7', 'Gm7', 'C7', 'Fmaj7', 'Fmaj7',
             'Am7', 'D7b9', 'Gm7', 'C7', 'Am7', 'D7', 'Gm7', 'C7']
    swing = ['Bb7', 'Eb7', 'Bb7', 'Fm7/Bb7', 'Eb7', 'Eb7', 'Bb7', 'Dm7/G7', 'Cm7', 'F7', 'Bb7/G7', 'Cm7/F7'] * 2
    ballad = ['Ebmaj7', 'Cm7', 'Fm7', 'Bb7', 'Gm7', 'C7b9', 'Fm7', 'Bb7',
              'Ebmaj7', 'Ab7', 'Gm7', 'Cm7', 'Fm7', 'Bb7', 'Ebmaj7', 'Fm7/Bb7']
    song(os.path.join(folder, 'bossa.mid'), 'Bossa (demo)', 132, bossa, bossa_comp, bossa_bass)
    song(os.path.join(folder, 'medium-swing.mid'), 'Medium swing (demo)', 140, swing, swing_comp, swing_bass)
    song(os.path.join(folder, 'ballad.mid'), 'Ballad (demo)', 64, ballad, ballad_comp, ballad_bass)


if __name__ == '__main__':
    main()
