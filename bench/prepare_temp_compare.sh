#!/usr/bin/env bash
# Side by side, in one run over the same files on the same disk: preparing
# the temp folder of a download from a BLF (one plain image cut into pieces,
# one sparse image cut at chunk boundaries, both half of the total) against
# reading, hashing and copying the same bytes once (`sha256sum` and `cp` of
# every image file). Each side runs twice, alternating; its faster run
# counts. Limits: at most 1.5 times the reference time, peak memory below
# 128 MiB.
#
#   bench/prepare_temp_compare.sh [total MiB, default 2048] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-2048}
build=${2:-build-bench}

build_bench "$build" prepare_temp_bench
bench="$PWD/$build/bench/prepare_temp_bench"

work=$(mktemp -d "$PWD/$build/prep_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
board="$work/board"
mkdir -p "$board" "$work/cp_out"
PREP_BENCH_DIR="$board" PREP_BENCH_MAKE_MIB="$total_mib" "$bench"
files=("$board"/boot/*)
sync
cat "${files[@]}" >/dev/null

reference() { sha256sum "$@" >/dev/null && cp "$@" "$work/cp_out/" && sync "$work/cp_out/"*; }
ours() { env PREP_BENCH_DIR="$board" "$bench"; }  # the bench syncs BinFile.bin itself
export -f reference ours
export work board bench

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
keep_best() { [ -z "$1" ] && echo "$2" || best "$1" "$2"; }
ref_s=""; our_s=""; our_kib=0
for round in 1 2; do
  read -r s _ < <(measure bash -c 'reference "$@"' reference "${files[@]}")
  echo "round $round: reference $s s"
  ref_s=$(keep_best "$ref_s" "$s"); rm -f "$work/cp_out/"*; sync
  read -r s kib < <(measure bash -c 'ours')
  echo "round $round: preparation $s s, peak $kib KiB"
  our_s=$(keep_best "$our_s" "$s"); rm -rf "$board/program"; sync
  [ "$kib" -gt "$our_kib" ] && our_kib=$kib
done
ratio=$(awk -v a="$ref_s" -v b="$our_s" 'BEGIN { printf "%.3f", (a > 0 ? b / a : 0) }')
echo "images:      ${total_mib} MiB (plain and sparse, both cut)"
echo "reference:   sha256sum + cp + sync ${ref_s} s"
echo "preparation: ${our_s} s = ${ratio} x reference (limit 1.5)"
echo "peak memory: ${our_kib} KiB (limit 131072)"
status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: slower than 1.5 x reference"; status=1; }
[ "$our_kib" -lt $((128 * 1024)) ] || { echo "FAIL: peak memory at or above 128 MiB"; status=1; }
exit $status
