#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them all and prints a table of each
# figure beside its baseline from the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh test
dir=build-bench
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORAN_BENCH=ON -DVELLORAN_TESTS=OFF >/dev/null
cmake --build "$dir"

out=$dir/results
rm -rf "$out" && mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software

for b in "$dir"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")" >&2
    "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/$(basename "$b").json" --benchmark_out_format=json >&2
done

# Whole-process start-up: the application (its real window, created by a
# stand-in main.qml that quits on the first frame) against a bare window.
app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
cp "$dir/velloran" "$app/"
cp -r "$dir/resources" "$app/resources"
mv "$app/resources/main.qml" "$app/resources/velloran_main.qml"
cp bench/startup_main.qml "$app/resources/main.qml"

runs=15
hyperfine --warmup 2 --runs $runs --export-json "$out/hyperfine.json" \
    -n app "$app/velloran" -n bare "$dir/bench/bare_window" >&2

peak() { # command -> median peak resident set size in KiB
    for _ in $(seq 1 $runs); do
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
app_rss=$(peak "$app/velloran")
bare_rss=$(peak "$dir/bench/bare_window")

python3 - "$out" "$app_rss" "$bare_rss" <<'PY'
import json, statistics, sys
out, app_rss, bare_rss = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
h = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{out}/hyperfine.json"))["results"]}
json.dump({"app_time": h["app"], "bare_time": h["bare"], "app_rss": app_rss, "bare_rss": bare_rss},
          open(f"{out}/startup.json", "w"))
PY

echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
python3 bench/table.py "$out"
