#!/usr/bin/env python3
"""Judge the accompaniment as a drummer's playing.

Makes piano parts (an ending, a one-bar break, eight loud bars, the bossa at
quarter = 130, 36 groove bars, a dynamics arc, a waltz), renders each in the
four styles with velloran-render and prints the figures that show how the
drums end, phrase, vary and follow the dynamics, as Markdown tables:

    scripts/drummer.py [--render build/velloran-render] [--seed N]
    scripts/drummer.py --grid          # a few bars of each style as a drum grid

Plain Python 3: it writes and reads the MIDI files itself.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile

STYLES = ["NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"]
PPQ = 480
CYMBALS = {42, 44, 46, 49, 51, 53, 57, 59}
NAMES = {36: "Kick", 35: "Kick", 37: "Side stick", 38: "Snare", 39: "Brush slap", 40: "Brush swirl",
         42: "Hi-hat", 44: "Hat foot", 46: "Open hat", 49: "Crash", 51: "Ride", 41: "Floor tom",
         43: "Floor tom", 45: "Low tom", 47: "Mid tom", 48: "High tom", 50: "High tom"}


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def song(bars, velocity_of, per_beat=1, beats=4, bpm=120.0):
    """A format-0 file of chords (C3 C4 E4), the last held for a bar."""
    events = []
    each = PPQ // per_beat

    def chord(tick, velocity, length):
        for pitch in (48, 60, 64):
            events.append((tick, 1, bytes([0x90, pitch, velocity])))
            events.append((tick + length, 0, bytes([0x80, pitch, 0])))

    for bar in range(bars):
        v = velocity_of(bar)
        for i in range(beats * per_beat if v else 0):
            chord((bar * beats * per_beat + i) * each, v, each // 2)
    chord(bars * beats * PPQ, velocity_of(bars - 1), beats * PPQ)
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    track += varlen(0) + b"\xff\x51\x03" + struct.pack(">I", int(60e6 / bpm))[1:]
    track += varlen(0) + bytes([0xFF, 0x58, 4, beats, 2, 24, 8])
    now = 0
    for tick, _, data in events:
        track += varlen(tick - now) + data
        now = tick
    track += varlen(beats * PPQ) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def drum_notes(data, exact=False):
    """(beat, note, velocity) of every note-on on channel 10."""
    pos = 14
    notes = []
    while pos < len(data):
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + length]
        pos += 8 + length
        i, tick, status = 0, 0, 0
        while i < len(chunk):
            delta = 0
            while True:
                b = chunk[i]
                i += 1
                delta = (delta << 7) | (b & 0x7F)
                if not b & 0x80:
                    break
            tick += delta
            if chunk[i] == 0xFF:
                size = 0
                j = i + 2
                while True:
                    b = chunk[j]
                    j += 1
                    size = (size << 7) | (b & 0x7F)
                    if not b & 0x80:
                        break
                i = j + size
                continue
            if chunk[i] & 0x80:
                status = chunk[i]
                i += 1
            kind = status & 0xF0
            size = 1 if kind in (0xC0, 0xD0) else 2
            a, b = chunk[i], chunk[i + 1] if size == 2 else 0
            i += size
            if kind == 0x90 and b > 0 and (status & 0x0F) == 9:
                # To the nearest sixteenth (the humanisation moves hits a
                # little either way; a swung "and" lands on the next one).
                beat = tick / PPQ
                notes.append((beat if exact else round(beat * 4) / 4, a, b))
    return notes


def render(tool, data, style, seed, workdir, exact=False):
    src = os.path.join(workdir, "in.mid")
    out = os.path.join(workdir, "out.mid")
    trace = os.path.join(workdir, "trace.jsonl")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run([tool, "--style", style, "--seed", str(seed), "--trace", trace, src, out], check=True)
    with open(out, "rb") as f:
        notes = drum_notes(f.read(), exact)
    steps = [json.loads(line) for line in open(trace)]
    return notes, steps


def bar_patterns(steps):
    return [s["Pattern"] for s in steps if s["beat"] == 1 and s["antecedents"]["Time_In_Bar"] == 0]


def is_fill(term):
    return term.startswith("Fill")


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    print()


def figures(tool, seed):
    with tempfile.TemporaryDirectory() as work:
        def go(data, style):
            return render(tool, data, style, seed, work)

        rows = []
        for style in STYLES:
            notes, _ = go(song(12, lambda b: 100), style)
            last_chord = 48.0
            last = notes[-1]
            before = [v for b, _, v in notes if last_chord - 16 <= b < last_chord - 0.5]
            rest_notes, rest_steps = go(song(20, lambda b: 0 if b == 9 else 90), style)
            plain_steps = go(song(20, lambda b: 90), style)[1]
            pats, plain = bar_patterns(rest_steps), bar_patterns(plain_steps)
            same_fills = all(is_fill(a) == is_fill(b) for a, b in zip(pats[10:19], plain[10:19]))
            intro_outro = sum(1 for p in pats[1:19] if p in ("Intro-To-Chorus-1", "Outro"))
            laid_out = sum(1 for b, _, _ in rest_notes if 37 <= b < 38.9)
            none_notes, _ = render_with_rules(tool, song(12, lambda b: 0 if b == 5 else 90), style, seed, work)
            rows.append([style, "%.2f" % (last[0] - last_chord), "%d / %.0f" % (last[2], statistics.median(before)),
                         intro_outro, "yes" if same_fills else "no", laid_out, len(none_notes)])
        print("### Endings and breaks\n")
        table(["style", "last hit - last chord (beats)", "last hit / median of last 4 bars",
               "Intro or Outro around the break", "fills after the break where they were", "notes in the break",
               "notes under Pattern None"], rows)

        rows = []
        for style in STYLES:
            notes, steps = go(song(16, lambda b: 115, per_beat=2), style)
            crash_bars = {int(b // 4) for b, n, _ in notes if n in (49, 57) and b < 32}
            fill = {bar: sum(1 for b, n, _ in notes if int(b // 4) == bar and n not in CYMBALS and b % 4 >= 1.95)
                    for bar in (3, 7, 15)}
            pats = bar_patterns(steps)
            rows.append([style, len(crash_bars), "%s: %d" % (pats[3], fill[3]), "%s: %d" % (pats[7], fill[7]),
                         "%s: %d" % (pats[15], fill[15])])
        print("### Phrasing (16 loud bars)\n")
        table(["style", "bars of the first 8 with a crash", "fill, bar 4 (notes, last 2 beats)", "fill, bar 8",
               "fill, bar 16"], rows)

        rows = []
        for style in STYLES:
            notes, steps = go(song(17, lambda b: 90, per_beat=2, bpm=130), style)
            pats = bar_patterns(steps)
            groove = [bar for bar in range(1, 16) if pats[bar] == "Chorus-1"]
            kicks = sum(1 for b, n, _ in notes if int(b // 4) in groove and n in (35, 36)) / len(groove)
            clave = sum(1 for b, n, _ in notes if int(b // 4) in groove and n in (37, 39)) / len(groove)
            rows.append([style, "%.2f" % kicks, "%.2f" % clave])
        print("### Rate at quarter = 130 (groove bars)\n")
        table(["style", "kicks a bar", "side stick or slap a bar"], rows)

        rows = []
        family = {}
        for style in STYLES:
            notes, steps = go(song(36, lambda b: 90, per_beat=2), style)
            pats = bar_patterns(steps)
            sets = {}
            for b, n, _ in notes:
                sets.setdefault(int(b // 4), set()).add((round((b % 4) * 4), n))
            grooves = [bar for bar in range(1, 35) if pats[bar] == "Chorus-1"]
            overlaps = [len(sets[a] & sets[a - 1]) / len(sets[a] | sets[a - 1])
                        for a in grooves if a - 1 in grooves and a in sets and a - 1 in sets]
            bars = [frozenset(sets.get(a, ())) for a in grooves]
            fours = [tuple(bars[i:i + 4]) for i in range(len(bars) - 3)]
            rows.append([style, len(grooves), "%.2f" % statistics.mean(overlaps), len(set(bars)),
                         len(fours) - len(set(fours))])
            fam = set()
            for b, n, _ in notes:
                f = 0 if n in (35, 36) else 1 if 37 <= n <= 40 else 2 if n in (42, 44, 46) else 3 if n in (51, 53, 59) \
                    else 4 if n in (49, 57) else 5
                fam.add((int(b // 4), round((b % 4) * 4), f))
            family[style] = fam
        print("### Variation (36 bars of eighths)\n")
        table(["style", "groove bars", "mean overlap of consecutive bars", "distinct bars",
               "four-bar runs repeated"], rows)
        a, b = family["JazzBossa"], family["BossaBrushes"]
        print("JazzBossa against BossaBrushes by drum family: overlap %.2f\n" % (len(a & b) / len(a | b)))

        rows = []
        for style in STYLES:
            notes, _ = go(song(24, lambda b: 36 if 8 <= b < 16 else 112, per_beat=2), style)
            loud = [v for b, _, v in notes if 1 <= b // 4 < 8]
            soft = [v for b, _, v in notes if 9 <= b // 4 < 16]
            rows.append([style, "%.1f" % statistics.mean(loud), "%.1f" % statistics.mean(soft),
                         "%.2f" % (statistics.mean(loud) / statistics.mean(soft)), "%.2f" % (len(soft) / len(loud))])
        print("### Dynamics arc (player 112, then 36, then 112)\n")
        table(["style", "loud mean velocity", "soft mean velocity", "loud / soft", "soft notes / loud notes"], rows)

        rows = []
        for style in STYLES:
            notes, steps = go(song(16, lambda b: 90, per_beat=2, beats=3), style)
            both = 0
            for bar in range(1, 15):
                beats = {round(b - bar * 3) for b, n, _ in notes
                         if int(b // 3) == bar and n in (38, 39) and abs(b - round(b)) < 0.05}
                both += 1 in beats and 2 in beats
            rows.append([style, sorted({s["antecedents"]["Time_In_Bar"] * 12 for s in steps})[-1] + 1, both])
        print("### Waltz (3/4)\n")
        table(["style", "steps a bar", "bars of 14 with the snare on 2 and 3"], rows)


def render_with_rules(tool, data, style, seed, work):
    rules = os.path.join(work, "rules.txt")
    with open(rules, "w") as f:
        f.write("History_Pattern['Anything'] ,Pattern['None']\n")
    src = os.path.join(work, "in.mid")
    out = os.path.join(work, "out.mid")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run([tool, "--style", style, "--seed", str(seed), "--rules", rules, src, out], check=True)
    with open(out, "rb") as f:
        return drum_notes(f.read()), None


def grid(tool, seed):
    """Bars 9 to 12 of 16 bars of eighths at velocity 90: one line a drum,
    one column a sixteenth, x a hit (X accented, o soft); swung notes in
    the column of the sixteenth they stand for."""
    with tempfile.TemporaryDirectory() as work:
        for style in STYLES:
            notes, _ = render(tool, song(16, lambda b: 90, per_beat=2), style, seed, work, exact=True)
            swing = 0.64 if style == "BrushesSwing" else 0.5
            places = [0, swing / 2, swing, swing + (1 - swing) / 2, 1]
            lanes = {}
            for b, n, v in notes:
                beat = int(b + 0.05)
                within = min(range(5), key=lambda i: abs(b - beat - places[i]))
                step = (beat - 32) * 4 + within
                if 0 <= step < 64:
                    lanes.setdefault(NAMES.get(n, str(n)), {})[step] = "X" if v >= 100 else "x" if v >= 55 else "o"
            print("%s, bars 9 to 12:\n" % style)
            print("    " + " " * 12 + "|".join("1 . + . 2 . + . 3 . + . 4 . + . "[0:32].replace(" ", "")
                                                  for _ in range(4)))
            for name in sorted(lanes, key=lambda n: list(NAMES.values()).index(n) if n in NAMES.values() else 99):
                row = "|".join("".join(lanes[name].get(bar * 16 + s, ".") for s in range(16)) for bar in range(4))
                print("    %-12s%s" % (name, row))
            print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--render", default=os.path.join(os.path.dirname(__file__), "..", "build", "velloran-render"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--grid", action="store_true")
    args = parser.parse_args()
    if not os.access(args.render, os.X_OK):
        sys.exit("drummer.py: no velloran-render at %s (build first)" % args.render)
    if args.grid:
        grid(args.render, args.seed)
    else:
        figures(args.render, args.seed)


if __name__ == "__main__":
    main()
