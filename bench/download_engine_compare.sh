#!/usr/bin/env bash
# The Linux engine, in one run pinned to two cores, the cases alternating in
# random order REPS times (default 5); the medians count.
#
# Framed Data commands of 16 KiB: 32 boards against 1 board, every board
# moving the same 64 MiB in both cases, so that the two compare like for
# like (each board makes the same reports per image whatever their number).
# The simulated boot loaders cost nothing, so what is measured is the
# engine, every progress report included (each report delivers the state of
# every board). Prints MB/s (10^6 bytes per wall second, all boards
# together), the process's CPU milliseconds per MiB sent and their ratio.
# Limits: 32 boards at least 1000 MB/s, and at most 1.5 times the CPU per
# MiB of 1 board.
#
# USB 2.0 links (40 MB/s per board, bench/paced_bus.h), 1 and 32 boards,
# fast download in chunks of 1 MiB and of 64 KiB: each link's busy share
# (the bytes it moved at its rate over the run's time) and the process's CPU
# per board as a share of one core. Limits: every link busy at least 95% of
# the run, and below 5% of a core per board.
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
run_medians "$build/bench/download_engine_bench" '^(name,|"Flash)' "$work/results.csv" \
  --benchmark_filter='fast:0|bus_MBps:40'

# field DEVICES MIB CHUNK_KIB FAST BUS_MBPS COLUMN: the median's value of the
# column named in the CSV header line.
field() {
  awk -F, -v n="\"Flash/devices:$1/MiB:$2/chunk_KiB:$3/fast:$4/bus_MBps:$5/real_time_median\"" -v c="$6" '
    NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i } next }
    $1 == n && (c in col) { printf "%s", $col[c] }' "$work/results.csv"
}

status=0
echo "Linux engine; taskset -c 0,1; medians of $reps"
echo "load:        before $load_before, after $load_after"

one_mbps=$(field 1 64 16 0 0 bytes_per_second); one_cpu=$(field 1 64 16 0 0 cpu_ms_per_MB)
many_mbps=$(field 32 64 16 0 0 bytes_per_second); many_cpu=$(field 32 64 16 0 0 cpu_ms_per_MB)
if [ -n "$one_mbps" ] && [ -n "$many_mbps" ]; then
  one_mbps=$(awk -v v="$one_mbps" 'BEGIN { printf "%.0f", v / 1e6 }')
  many_mbps=$(awk -v v="$many_mbps" 'BEGIN { printf "%.0f", v / 1e6 }')
  ratio=$(awk -v a="$many_cpu" -v b="$one_cpu" 'BEGIN { printf "%.2f", a / b }')
  echo "framed Data, 16 KiB:"
  echo "  1 board:     64 MiB, ${one_mbps} MB/s, ${one_cpu} CPU ms per MiB"
  echo "  32 boards:   64 MiB each, ${many_mbps} MB/s, ${many_cpu} CPU ms per MiB"
  echo "  CPU ratio:   ${ratio} (32 boards / 1 board; limit 1.5); 32 boards limit 1000 MB/s"
  [ "$many_mbps" -ge 1000 ] || { echo "FAIL: 32 boards below 1000 MB/s"; status=1; }
  awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: CPU per MiB of 32 boards above 1.5 x 1 board"; status=1; }
else
  echo "FAIL: no framed results"
  status=1
fi

echo "USB 2.0 links, 40 MB/s per board, fast download:"
for chunk in 1024 64; do
  for devices in 1 32; do
    judge_usb2_links "$(printf '%2d board(s), 64 MiB each, %4d KiB chunks' "$devices" "$chunk")" \
      "$(field "$devices" 64 "$chunk" 1 40 bus_busy_min)" "$(field "$devices" 64 "$chunk" 1 40 bus_busy_mean)" \
      "$(field "$devices" 64 "$chunk" 1 40 bus_streaming_min)" \
      "$(field "$devices" 64 "$chunk" 1 40 cpu_per_board)"
  done
done
echo "limits:      links busy at least 95% of the run; below 5% of a core per board"
exit $status
