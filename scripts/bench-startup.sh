#!/usr/bin/env bash
# Whole-process start-up: the application (its real window, made by a
# stand-in main.qml that quits on the first frame) against the bare window,
# in time and in peak memory, from the Release build that scripts/bench.sh
# makes. Prints the figures with their ratios (time also for a first start,
# with Qt's cache of compiled QML empty); RUNS=n sets the runs (15) of each
# of ROUNDS=n rounds (3). The two commands take turns round by round, so that
# a machine whose load changes while the figures are taken (other builds)
# weighs on both alike; the times are the medians over all rounds.
#   scripts/bench-startup.sh [OUT]
# With OUT (a folder, as scripts/bench.sh gives it), hyperfine's report goes
# to the error stream, and OUT gets hyperfine.json and hyperfine-first.json
# (every round's runs), and startup.json, the medians that bench/table.py
# reads.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
cmake --build "$dir" --target velloran bare_window >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${1:-$work}
# Where hyperfine's report goes: a copy of the error stream (not
# /dev/stderr, which opened anew would truncate a log file) or nowhere.
if [ $# -ge 1 ]; then exec 3>&2; else exec 3>/dev/null; fi
mkdir -p "$out"
app=$work/app
mkdir "$app"
cp "$dir/velloran" "$app/"
# With their times, so that the compiled view beside the files (.qmlc) is
# taken as made from them.
cp -rp "$dir/resources" "$app/resources"
mv "$app/resources/main.qml" "$app/resources/velloran_main.qml"
if [ -f "$app/resources/main.qmlc" ]; then mv "$app/resources/main.qmlc" "$app/resources/velloran_main.qmlc"; fi
cp bench/startup_main.qml "$app/resources/main.qml"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software

runs=${RUNS:-15}
rounds=${ROUNDS:-3}
# A first start: Qt's own cache of compiled QML emptied before each run, so
# the view is loaded from what the build compiled beside it.
cold=$work/qmlcache
for round in $(seq 1 "$rounds"); do
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/warm-$round.json" \
        -n app "$app/velloran" -n bare "$dir/bench/bare_window" >&3
    hyperfine --runs "$runs" --prepare "rm -rf '$cold'" --export-json "$work/first-$round.json" \
        -n app "QML_DISK_CACHE_PATH='$cold' '$app/velloran'" \
        -n bare "QML_DISK_CACHE_PATH='$cold' '$dir/bench/bare_window'" >&3
done

peak() { # command -> median peak resident set size in KiB
    for _ in $(seq 1 "$runs"); do
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
app_rss=$(peak "$app/velloran")
bare_rss=$(peak "$dir/bench/bare_window")

python3 - "$out" "$work" "$rounds" "$app_rss" "$bare_rss" <<'PY'
import json, statistics, sys
out, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
app_rss, bare_rss = int(sys.argv[4]), int(sys.argv[5])
def pooled(kind):
    # Every round's runs of each command, in one report as hyperfine writes it.
    results = {}
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{work}/{kind}-{r}.json"))["results"]:
            results.setdefault(result["command"], []).extend(result["times"])
    return results
h, f = pooled("warm"), pooled("first")
for name, runs in (("hyperfine.json", h), ("hyperfine-first.json", f)):
    json.dump({"results": [{"command": c, "times": t} for c, t in runs.items()]}, open(f"{out}/{name}", "w"))
h = {c: statistics.median(t) for c, t in h.items()}
f = {c: statistics.median(t) for c, t in f.items()}
json.dump({"app_time": h["app"], "bare_time": h["bare"], "app_rss": app_rss, "bare_rss": bare_rss,
           "app_first_time": f["app"], "bare_first_time": f["bare"]},
          open(f"{out}/startup.json", "w"))
print(f"time    app {h['app'] * 1e3:7.1f} ms   bare {h['bare'] * 1e3:7.1f} ms   ratio {h['app'] / h['bare']:.2f}")
print(f"first   app {f['app'] * 1e3:7.1f} ms   bare {f['bare'] * 1e3:7.1f} ms   ratio {f['app'] / f['bare']:.2f}"
      "   (no cache of compiled QML)")
print(f"memory  app {app_rss / 1024:7.1f} MiB  bare {bare_rss / 1024:7.1f} MiB  ratio {app_rss / bare_rss:.2f}")
PY
