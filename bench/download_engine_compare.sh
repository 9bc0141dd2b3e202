#!/usr/bin/env bash
# Framed Data commands of 16 KiB: 32 boards against 1 board, every board
# moving the same 64 MiB in both cases, so that the two compare like for
# like (each board makes the same reports per image whatever their number),
# in one run pinned to two cores, the two alternating in random
# order REPS times (default 5); the medians count. The simulated boot
# loaders cost nothing, so what is measured is the engine, every progress
# report included (each report delivers the state of every board). Prints
# MB/s (10^6 bytes per wall second, all boards together), the process's CPU
# milliseconds per MiB sent, their ratio and the load before and after.
# Limits: 32 boards at least 1000 MB/s, and at most 1.5 times the CPU per
# MiB of 1 board.
#
#   bench/download_engine_compare.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench-engine}
reps=${REPS:-5}

source bench/lib.sh
build_sim_bench "$build" download_engine_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_medians "$build/bench/download_engine_bench" '^"Flash' "$work/results.csv" --benchmark_filter='fast:0'

# "name_median",iterations,real_time,cpu_time,time_unit,bytes_per_second,...,cpu_ms_per_MB
field() {
  awk -F, -v n="\"Flash/devices:$1/MiB:$2/chunk_KiB:16/fast:0/real_time_median\"" -v f="$3" \
    '$1 == n { printf "%s", $f }' "$work/results.csv"
}
one_mbps=$(field 1 64 6); one_cpu=$(field 1 64 11)
many_mbps=$(field 32 64 6); many_cpu=$(field 32 64 11)
[ -n "$one_mbps" ] && [ -n "$many_mbps" ] || { echo "FAIL: no results"; exit 1; }
one_mbps=$(awk -v v="$one_mbps" 'BEGIN { printf "%.0f", v / 1e6 }')
many_mbps=$(awk -v v="$many_mbps" 'BEGIN { printf "%.0f", v / 1e6 }')
ratio=$(awk -v a="$many_cpu" -v b="$one_cpu" 'BEGIN { printf "%.2f", a / b }')
echo "framed Data, 16 KiB; taskset -c 0,1; medians of $reps"
echo "load:        before $load_before, after $load_after"
echo "1 board:     64 MiB, ${one_mbps} MB/s, ${one_cpu} CPU ms per MiB"
echo "32 boards:   64 MiB each, ${many_mbps} MB/s, ${many_cpu} CPU ms per MiB"
echo "CPU ratio:   ${ratio} (32 boards / 1 board; limit 1.5); 32 boards limit 1000 MB/s"
status=0
[ "$many_mbps" -ge 1000 ] || { echo "FAIL: 32 boards below 1000 MB/s"; status=1; }
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: CPU per MiB of 32 boards above 1.5 x 1 board"; status=1; }
exit $status
