#!/usr/bin/env bash
# Side by side, in one run over the same file on the same disk: the
# raw-to-sparse writer (Coppercrate's step for eMMC partition 0) on a
# half-zero image of TOTAL MiB (1 MiB stripes, random and zero in turn,
# the zeros written, not holes) against `cp` of the same image. Limits: no
# slower than cp; peak memory below 16 MiB. Each side runs twice,
# alternating; its faster run counts.
#
#   bench/raw_to_sparse_compare.sh [TOTAL MiB, default 2048]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-2048}
build_bench build-bench raw_to_sparse
program="$PWD/build-bench/bench/raw_to_sparse"

work=$(mktemp -d "${BENCH_WORK:-${TMPDIR:-/tmp}}/raw_to_sparse_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$total_mib" <<'PY'
import os, sys
with open("raw.bin", "wb") as f:
    for i in range(int(sys.argv[1])):
        f.write(os.urandom(1 << 20) if i % 2 == 0 else bytes(1 << 20))
PY

peer=""; ours=""; peak=0
for round in 1 2; do
  rm -f copy.bin raw.simg
  read -r s _ < <(measure cp raw.bin copy.bin)
  if [ -z "$peer" ] || awk -v a="$s" -v b="$peer" 'BEGIN { exit !(a < b) }'; then peer=$s; fi
  rm -f copy.bin
  read -r s kib < <(measure "$program" raw.bin raw.simg)
  if [ -z "$ours" ] || awk -v a="$s" -v b="$ours" 'BEGIN { exit !(a < b) }'; then ours=$s; fi
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
done
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "raw to sparse: ${total_mib} MiB half zero; cp ${peer} s, ours ${ours} s: ${ratio} x (limit 1)"
echo "peak memory (ours): ${peak} KiB (limit 16384)"
status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1) }' || { echo "FAIL: raw to sparse slower than cp"; status=1; }
[ "$peak" -lt 16384 ] || { echo "FAIL: peak memory at or above 16 MiB"; status=1; }
exit $status
