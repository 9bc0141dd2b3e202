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
total_mib=${1:-1024}
build=${2:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIT_SANITIZE=OFF -DIT_BENCH=ON -DIT_TESTS=OFF >/dev/null
cmake --build "$build" --target tim_hash_bench >/dev/null
bench="$build/bench/tim_hash_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
per=$((total_mib / 4))
for i in 0 1 2 3; do
  head -c "$((per * 1024 * 1024))" /dev/urandom >"$work/image$i.bin"
  files+=("$work/image$i.bin")
done
cat "${files[@]}" >/dev/null   # both sides read from the page cache

measure() {  # prints "seconds peak_kib"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}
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
[ "$our_kib" -lt $((64 * 1024)) ] || { echo "FAIL: peak memory at or above 64 MiB"; status=1; }
exit $status
