#!/usr/bin/env bash
# Side by side, in one run over the same 8 MiB of random bytes, pinned to
# two cores (each code runs on one thread): our Hamming code against a plain
# branch-free table code that gives the same bytes, and our BCH parity
# against reading the same pages once. The benchmarks alternate in random
# order, REPS times each (default 5); the medians count. Prints MB/s
# (10^6 bytes per CPU second), the time ratios and the load before and
# after. Limits: Hamming at least 1000 MB/s, BCH at least 800 MB/s.
#
#   bench/nand_ecc_compare.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build-bench}
reps=${REPS:-5}

build_bench "$build" nand_ecc_bench
bench="$build/bench/nand_ecc_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
taskset -c 0,1 "$bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/results.csv" 2>/dev/null
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# "name_median",iterations,real_time,cpu_time,time_unit,bytes_per_second,...
mbps() { awk -F, -v n="\"BM_$1_median\"" '$1 == n { printf "%.0f", $6 / 1e6 }' "$work/results.csv"; }
ham=$(mbps NandHammingRandomSectors)
ham_ref=$(mbps HammingTableReference)
bch=$(mbps NandBchRandomPages)
read_ref=$(mbps ReadPages)
[ -n "$ham" ] && [ -n "$ham_ref" ] && [ -n "$bch" ] && [ -n "$read_ref" ] || { echo "FAIL: no results"; exit 1; }

ratio() { awk -v ours="$1" -v ref="$2" 'BEGIN { printf "%.3f", ref / ours }'; }
echo "input:       8 MiB of random bytes; taskset -c 0,1, one thread; medians of $reps"
echo "load:        before $load_before, after $load_after"
echo "Hamming:     ours ${ham} MB/s, table reference ${ham_ref} MB/s, time ratio $(ratio "$ham" "$ham_ref") (limit: 1000 MB/s)"
echo "BCH:         ours ${bch} MB/s, reading the pages ${read_ref} MB/s, time ratio $(ratio "$bch" "$read_ref") (limit: 800 MB/s)"
status=0
[ "$ham" -ge 1000 ] || { echo "FAIL: Hamming below 1000 MB/s"; status=1; }
[ "$bch" -ge 800 ] || { echo "FAIL: BCH below 800 MB/s"; status=1; }
exit $status
