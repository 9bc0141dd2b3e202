#!/usr/bin/env bash
# Side by side, in one run over the same files: our unsigned TIM build (its
# image records hash every image with SHA-256) against sha256sum of those
# files. The writer makes no id-prefixed copies for an unsigned main TIM, so
# no cp time is added. Prints both times, the ratio (limit 1.25) and our peak
# memory (limit 64 MiB).
#
#   bench/tim_hash_compare.sh [total MiB, default 1024] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-1024}
build=${2:-build-bench}

build_bench "$build" tim_hash_bench
bench="$build/bench/tim_hash_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_images "$work" "$total_mib"
cat "${files[@]}" >/dev/null   # both sides read from the page cache

read -r sha_s sha_kib < <(measure sha256sum "${files[@]}")
list=$(IFS=:; echo "${files[*]}")
read -r our_s our_kib < <(measure env TIM_BENCH_IMAGES="$list" "$bench")

ratio=$(awk -v a="$our_s" -v b="$sha_s" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
echo "images:      ${total_mib} MiB in 4 files"
echo "sha256sum:   ${sha_s} s, peak ${sha_kib} KiB"
echo "TIM build:   ${our_s} s, peak ${our_kib} KiB"
echo "ratio:       ${ratio} (limit 1.25)"
status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.25) }' || { echo "FAIL: slower than 1.25x sha256sum"; status=1; }
peak_below_64mib "$our_kib" || status=1
exit $status
