#!/usr/bin/env bash
# Only the start-up part of scripts/bench.sh, for iterating on start-up: the
# application (its real window, made by a stand-in main.qml that quits on the
# first frame) against the bare window, in time and in peak memory, from the
# Release build that scripts/bench.sh makes. RUNS=n sets the runs (15).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
cmake --build "$dir" --target velloran bare_window >/dev/null

out=$(mktemp -d)
app=$out/app
trap 'rm -rf "$out"' EXIT
mkdir "$app"
cp "$dir/velloran" "$app/"
cp -r "$dir/resources" "$app/resources"
mv "$app/resources/main.qml" "$app/resources/velloran_main.qml"
cp bench/startup_main.qml "$app/resources/main.qml"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software

runs=${RUNS:-15}
hyperfine --warmup 2 --runs "$runs" --export-json "$out/hyperfine.json" \
    -n app "$app/velloran" -n bare "$dir/bench/bare_window" >/dev/null

peak() { # command -> median peak resident set size in KiB
    for _ in $(seq 1 "$runs"); do
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
app_rss=$(peak "$app/velloran")
bare_rss=$(peak "$dir/bench/bare_window")

python3 - "$out/hyperfine.json" "$app_rss" "$bare_rss" <<'PY'
import json, statistics, sys
h = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
app_rss, bare_rss = int(sys.argv[2]), int(sys.argv[3])
print(f"time    app {h['app'] * 1e3:7.1f} ms   bare {h['bare'] * 1e3:7.1f} ms   ratio {h['app'] / h['bare']:.2f}")
print(f"memory  app {app_rss / 1024:7.1f} MiB  bare {bare_rss / 1024:7.1f} MiB  ratio {app_rss / bare_rss:.2f}")
PY
