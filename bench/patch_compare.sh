#!/usr/bin/env bash
# Side by side, in one run: our patch generator against Debian's bsdiff on a
# 16 MiB pair of real program binaries (a few thousand scattered edits and
# one inserted block), and our .lzma image codec against xz at the same
# dictionary size and level on a 64 MiB image. Prints wall time and peak
# memory of both and the ratios ours/peer, and checks that the patch bytes
# are identical (our header carries the old size in 8 more bytes).
#   bench/patch_compare.sh [runs]      BUILD_DIR picks the build folder
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/patch_pairs.sh
runs=${1:-3}
for tool in bsdiff xz /usr/bin/time perl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done
build_bench "$build" mkpatch
mkpatch=$root/$build/bench/mkpatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

synthetic_pair "$work/old" "$work/new"
binaries $((80 << 20)) | tail -c $((64 << 20)) >"$work/image"

# measure_as NAME COMMAND...: appends "NAME seconds KiB" to the results.
measure_as() {
  local name=$1; shift
  /usr/bin/time -f "$name %e %M" -a -o "$work/results" "$@"
}

for _ in $(seq "$runs"); do
  measure_as bsdiff bsdiff "$work/old" "$work/new" "$work/theirs"
  measure_as ours "$mkpatch" "$work/old" "$work/new" "$work/ours"
  measure_as xz-compress sh -c 'exec xz --format=lzma --lzma1=preset=5,dict=16MiB -c "$1" >"$2"' _ "$work/image" "$work/image.xz.lzma"
  measure_as ours-compress "$mkpatch" -z "$work/image" "$work/image.lzma"
  measure_as xz-decompress sh -c 'exec xz --format=lzma -dc "$1" >"$2"' _ "$work/image.lzma" "$work/image.xz.out"
  measure_as ours-decompress sh -c 'exec "$1" -d "$2" "$3" >/dev/null' _ "$mkpatch" "$work/image.lzma" "$work/image.out"
done

{ head -c 32 "$work/ours"; tail -c +41 "$work/ours"; } >"$work/ours.classic"
cmp -s "$work/ours.classic" "$work/theirs" && identical=yes || identical=NO
cmp -s "$work/image.out" "$work/image" && cmp -s "$work/image.xz.out" "$work/image" && roundtrip=yes || roundtrip=NO

echo "inputs: old $(stat -c %s "$work/old") B, new $(stat -c %s "$work/new") B, image $(stat -c %s "$work/image") B; $runs runs, best of each"
awk -v identical="$identical" -v roundtrip="$roundtrip" '
  { if (!($1 in t) || $2 < t[$1]) t[$1] = $2; if (!($1 in m) || $3 < m[$1]) m[$1] = $3 }
  function row(label, ours, peer) {
    printf "%-22s ours %7.2f s %7.1f MiB   peer %7.2f s %7.1f MiB   time ratio %.2f   memory ratio %.2f\n",
      label, t[ours], m[ours] / 1024, t[peer], m[peer] / 1024, t[ours] / t[peer], m[ours] / m[peer]
  }
  END {
    row("patch (bsdiff)", "ours", "bsdiff")
    row("lzma compress (xz)", "ours-compress", "xz-compress")
    row("lzma decompress (xz)", "ours-decompress", "xz-decompress")
    printf "patch bytes identical to bsdiff: %s; lzma round trips: %s\n", identical, roundtrip
  }' "$work/results"
