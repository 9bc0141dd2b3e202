#!/usr/bin/env bash
# Side by side, in one run over the same files on the same disk: writing the
# images into FBF files inside BinFile.bin (layout, one read of every image
# with its checksum, dump) against `cp` of those files.
#
# Each side is timed twice, alternating, and its faster run counts:
#  - "to disk": the copy plus an fsync of exactly the files it wrote
#    (`sync FILE...`), so that both sides have put the bytes on the disk;
#    this is the figure the limit applies to;
#  - "page cache": the copy alone, shown for reference. Here cp moves the
#    bytes inside the kernel (copy_file_range) while the FBF writer must see
#    every byte to sum it, so this figure mostly compares memory copies.
# Limits: to-disk throughput at least 0.70 of cp's; our peak memory below
# 64 MiB.
#
#   bench/fbf_write_compare.sh [total MiB, default 1024] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-1024}
build=${2:-build-bench}

build_bench "$build" fbf_write_bench
bench="$PWD/$build/bench/fbf_write_bench"

# The work folder sits on the disk the outputs go to (beside the build).
work=$(mktemp -d "$PWD/$build/fbf_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cp_out" "$work/ours"
make_images "$work" "$total_mib"
sync "${files[@]}"
cat "${files[@]}" >/dev/null   # both sides read from the page cache
list=$(IFS=:; echo "${files[*]}")

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
keep_best() { [ -z "$1" ] && echo "$2" || best "$1" "$2"; }

# Argument vectors only: the paths reach cp, sync and the bench as
# arguments, never as shell text.
cp_disk() { cp "$@" "$work/cp_out/" && sync "$work/cp_out/"*; }
ours_disk() { env FBF_BENCH_IMAGES="$list" FBF_BENCH_OUT="$work/ours" "$bench" && sync "$work/ours/temp/BinFile.bin"; }
export -f cp_disk ours_disk
export work list bench

cp_cache=""; our_cache=""; cp_disk_s=""; our_disk_s=""; our_kib=0
for round in 1 2; do
  read -r s _ < <(measure cp "${files[@]}" "$work/cp_out/")
  cp_cache=$(keep_best "$cp_cache" "$s"); rm -f "$work/cp_out/"*; sync
  read -r s kib < <(measure env FBF_BENCH_IMAGES="$list" FBF_BENCH_OUT="$work/ours" "$bench")
  our_cache=$(keep_best "$our_cache" "$s"); rm -rf "$work/ours/temp"; sync
  [ "$kib" -gt "$our_kib" ] && our_kib=$kib

  read -r s _ < <(measure bash -c 'cp_disk "$@"' cp_disk "${files[@]}")
  cp_disk_s=$(keep_best "$cp_disk_s" "$s"); rm -f "$work/cp_out/"*; sync
  read -r s kib < <(measure bash -c 'ours_disk')
  our_disk_s=$(keep_best "$our_disk_s" "$s"); rm -rf "$work/ours/temp"; sync
  [ "$kib" -gt "$our_kib" ] && our_kib=$kib
done

share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a > 0 ? b / a : 0) }'; }
disk_share=$(share "$our_disk_s" "$cp_disk_s")
cache_share=$(share "$our_cache" "$cp_cache")
echo "images:                ${total_mib} MiB in 4 files"
echo "to disk:     cp ${cp_disk_s} s, FBF write ${our_disk_s} s: ${disk_share} of cp's throughput (limit 0.70)"
echo "page cache:  cp ${cp_cache} s, FBF write ${our_cache} s: ${cache_share} of cp's throughput (reference)"
echo "peak memory (FBF write): ${our_kib} KiB (limit 65536)"
status=0
awk -v r="$disk_share" 'BEGIN { exit !(r >= 0.70) }' || { echo "FAIL: below 70% of cp's throughput"; status=1; }
peak_below_64mib "$our_kib" || status=1
exit $status
