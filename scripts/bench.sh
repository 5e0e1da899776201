#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them all and prints a table of each
# figure beside its baseline from the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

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

# The engine on a JACK server with the dummy driver of its own.
scripts/bench-jack.sh "$dir" "$out" >&2

# Whole-process start-up: the application against a bare window, 15 runs
# each (see scripts/bench-startup.sh); its two lines go with the log.
RUNS=15 scripts/bench-startup.sh "$out" >&2

echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
python3 bench/table.py "$out"

# How well the live drums follow a player (accuracy, not time).
echo
"$dir"/bench/tempofollow
