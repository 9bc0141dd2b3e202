#!/usr/bin/env bash
# Burnhold's whole engine with simulated boot loaders: 1 board moving 256 MiB
# and 32 boards moving 16 MiB each, by fast download in packages of 1 MiB (a
# whole buffer) and of 64 KiB, in one run pinned to two cores, the cases
# alternating in random order REPS times (default 5); the medians count.
#
# Devices that cost nothing (the engine alone): MB/s (10^6 bytes per wall
# second, all boards together), the process's CPU milliseconds per MiB sent
# and the device threads' wait for a full buffer. With nothing to send the
# device thread can only wait for its reader's copy of the next package, so
# that wait is the copy itself and is shown, not judged.
#
# Paced buses (1 board on a link of 1000 MB/s, 32 boards on links of 31 MB/s
# each): the wait for a full buffer after each image's first package, as a
# share of the boards' transfer time, is the time a bus stood idle because
# the reader had fallen behind. The first package is shown apart: the reader
# starts with the image, so nothing can hide it.
#
# USB 2.0 links (40 MB/s per board, bench/paced_bus.h), 1 and 32 boards of
# 64 MiB, packages of 1 MiB and of 64 KiB: each link's busy share (the bytes
# it moved at its rate over the run's time) and the process's CPU per board
# as a share of one core; limits: every link busy at least 95% of the run,
# below 5% of a core per board.
#
# Limits: 1 board at least 1000 MB/s and 32 boards together at least
# 1000 MB/s on devices that cost nothing; on the paced buses a wait after the
# first package below 5% of the transfer time. The hardest case is 64 KiB
# packages at 1000 MB/s: a package is on the bus for 65 us, about what waking
# the reader takes on a busy core, so a few of its waits block there; the 5%
# allow for that and still fail a reader that keeps behind.
#
#   bench/burnhold_engine_compare.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench-burnhold}
reps=${REPS:-5}

source bench/lib.sh
build_sim_bench "$build" burnhold_engine_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_medians "$build/bench/burnhold_engine_bench" '^(name,|"Burn)' "$work/results.csv"

# field DEVICES MIB PACKAGE_KIB BUS_MBPS COLUMN: the median's value of the
# column named in the CSV header line.
field() {
  awk -F, -v n="\"Burn/devices:$1/MiB:$2/package_KiB:$3/bus_MBps:$4/real_time_median\"" -v c="$5" '
    NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i } next }
    $1 == n && (c in col) { printf "%s", $col[c] }' "$work/results.csv"
}

status=0
# report DEVICES MIB PACKAGE_KIB BUS_MBPS: one line of a case, and its checks.
report() {
  local devices=$1 mib=$2 package=$3 rate=$4 bps cpu wait_us later first idle boards
  bps=$(field "$@" bytes_per_second)
  boards=$(printf '%-9s' "$devices board$([ "$devices" -gt 1 ] && echo s)")
  if [ -z "$bps" ]; then
    echo "FAIL: no result for $devices boards, $package KiB packages, bus $rate MB/s"
    status=1
    return
  fi
  mbps=$(awk -v v="$bps" 'BEGIN { printf "%.0f", v / 1e6 }')
  cpu=$(field "$@" cpu_ms_per_MB)
  wait_us=$(field "$@" full_wait_us_per_MB)
  later=$(field "$@" later_wait_us_per_MB)
  first=$(field "$@" first_wait_us)
  if [ "$rate" -eq 0 ]; then
    printf '  %s %3d MiB each, %4d KiB packages: %5d MB/s, %.3f CPU ms per MiB, wait %4.0f us per MiB, first package %.1f ms per image\n' \
      "$boards" "$mib" "$package" "$mbps" "$cpu" "$wait_us" "$(awk -v v="$first" 'BEGIN { print v / 1000 }')"
    [ "$mbps" -ge 1000 ] || { echo "FAIL: $devices boards, $package KiB packages: below 1000 MB/s"; status=1; }
    return
  fi
  # A board's transfer time per MiB it sent: the run's wall time per MiB
  # times the boards that shared it.
  idle=$(awk -v w="$later" -v b="$bps" -v d="$devices" 'BEGIN { printf "%.2f", w / (d * 1048576 / b * 1e6) * 100 }')
  printf '  %s %3d MiB each, %4d KiB packages, %4d MB/s each: %4d MB/s, wait after the first package %.1f us per MiB = %s%% of the transfer time, first package %.1f ms per image\n' \
    "$boards" "$mib" "$package" "$rate" "$mbps" "$later" "$idle" "$(awk -v v="$first" 'BEGIN { print v / 1000 }')"
  awk -v i="$idle" 'BEGIN { exit !(i < 5) }' ||
    { echo "FAIL: $devices boards, $package KiB packages, $rate MB/s: wait after the first package at or above 5% of the transfer time"; status=1; }
}

echo "Burnhold engine, fast download; taskset -c 0,1; medians of $reps"
echo "load:        before $load_before, after $load_after"
echo "devices that cost nothing:"
for package in 1024 64; do
  report 1 256 "$package" 0
  report 32 16 "$package" 0
done
echo "paced buses:"
for package in 1024 64; do
  report 1 256 "$package" 1000
  report 32 16 "$package" 31
done
echo "USB 2.0 links, 40 MB/s per board:"
for package in 1024 64; do
  for devices in 1 32; do
    judge_usb2_links "$(printf '%2d board(s), 64 MiB each, %4d KiB packages' "$devices" "$package")" \
      "$(field "$devices" 64 "$package" 40 bus_busy_min)" "$(field "$devices" 64 "$package" 40 bus_busy_mean)" \
      "$(field "$devices" 64 "$package" 40 bus_streaming_min)" \
      "$(field "$devices" 64 "$package" 40 cpu_per_board)"
  done
done
echo "limits:      1000 MB/s for 1 board and for 32 boards together on devices that cost nothing;"
echo "             on paced buses a wait after the first package below 5% of the transfer time;"
echo "             on USB 2.0 links every link busy at least 95% of the run, below 5% of a core per board"
exit $status
