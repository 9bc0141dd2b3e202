#!/usr/bin/env bash
# Side by side, in one run over the same image files on the same disk,
# pinned to two cores: preparing the temp folder of a download from a BLF
# (one plain image and one sparse image, each half of the total) against
# copying the same bytes, like for like:
#   - the unsigned board (no image hashed; both large images cut into
#     pieces) against cp of every image file and sync of the copies,
#     limit 1.5 times;
#   - the signed board (key BLF from nKeysmithCmd; both large images in the
#     TIM, so each is hashed with SHA-256, and in one FBF file, since a
#     trusted board never cuts an image of its TIM) against sha256sum, cp
#     and sync of the same files, limit 1.2 times.
# The four runs alternate, ROUNDS times (default 2); the fastest run of each
# counts. Our peak memory must stay below 128 MiB on both boards. Our time
# includes the engine removing its work folders (BinFile.bin) as it ends;
# the reference's copies are removed outside its timing.
#
#   bench/prepare_temp_compare.sh [total MiB, default 2048] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-2048}
build=${2:-build-bench}
rounds=${ROUNDS:-2}

build_bench "$build" prepare_temp_bench
cmake --build "$build" --target nKeysmithCmd >/dev/null
bench="$PWD/$build/bench/prepare_temp_bench"
keysmith="$PWD/$build/tools/keysmith/nKeysmithCmd"

work=$(mktemp -d "$PWD/$build/prep_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
board="$work/board"
mkdir -p "$board" "$work/cp_out"
(cd "$work" && "$keysmith" -s 2048 -f keys.blf -h SHA-256 -d >/dev/null)
PREP_BENCH_DIR="$board" PREP_BENCH_MAKE_MIB="$total_mib" PREP_BENCH_KEYS="$work/keys.blf" "$bench"
# The images only: a signed preparation writes its DTIM beside them.
files=("$board"/boot/{obm,qsm,tz,uboot,rootfs}.bin "$board/boot/system.img")
sync
cat "${files[@]}" >/dev/null

copy() { cp "$@" "$work/cp_out/" && sync "$work/cp_out/"*; }
hash_copy() { sha256sum "$@" >/dev/null && copy "$@"; }
ours() { env PREP_BENCH_DIR="$board" PREP_BENCH_BLF="$1" "$bench"; }  # the bench syncs BinFile.bin itself
export -f copy hash_copy ours
export work board bench

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
keep_best() { [ -z "$1" ] && echo "$2" || best "$1" "$2"; }
pinned() { measure taskset -c 0,1 bash -c "$@"; }
# one_round LABEL REFERENCE BLF: the reference on the image files, then our
# preparation of BLF; prints "reference_s our_s our_peak_kib".
one_round() {
  local ref our kib
  read -r ref _ < <(pinned "$2 \"\$@\"" "$2" "${files[@]}")
  rm -f "$work/cp_out/"*; sync
  read -r our kib < <(pinned "ours $3")
  rm -rf "$board/program"; sync
  echo "round $round: $1 $ref s, preparation $our s, peak $kib KiB" >&2
  echo "$ref $our $kib"
}
cp_s=""; hash_cp_s=""; unsigned_s=""; signed_s=""; unsigned_kib=0; signed_kib=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  read -r ref our kib < <(one_round "unsigned: cp + sync" copy board.blf)
  cp_s=$(keep_best "$cp_s" "$ref"); unsigned_s=$(keep_best "$unsigned_s" "$our")
  [ "$kib" -gt "$unsigned_kib" ] && unsigned_kib=$kib
  read -r ref our kib < <(one_round "signed: sha256sum + cp + sync" hash_copy signed.blf)
  hash_cp_s=$(keep_best "$hash_cp_s" "$ref"); signed_s=$(keep_best "$signed_s" "$our")
  [ "$kib" -gt "$signed_kib" ] && signed_kib=$kib
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
ratio() { awk -v ours="$1" -v ref="$2" 'BEGIN { printf "%.3f", (ref > 0 ? ours / ref : 0) }'; }
unsigned_ratio=$(ratio "$unsigned_s" "$cp_s")
signed_ratio=$(ratio "$signed_s" "$hash_cp_s")
echo "images:      ${total_mib} MiB (plain and sparse); taskset -c 0,1; best of $rounds"
echo "load:        before $load_before, after $load_after"
echo "unsigned:    preparation ${unsigned_s} s, cp + sync ${cp_s} s, ratio ${unsigned_ratio} (limit 1.5), peak ${unsigned_kib} KiB"
echo "signed:      preparation ${signed_s} s, sha256sum + cp + sync ${hash_cp_s} s, ratio ${signed_ratio} (limit 1.2), peak ${signed_kib} KiB"
status=0
awk -v r="$unsigned_ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: unsigned slower than 1.5 x cp + sync"; status=1; }
awk -v r="$signed_ratio" 'BEGIN { exit !(r <= 1.2) }' || { echo "FAIL: signed slower than 1.2 x sha256sum + cp + sync"; status=1; }
for kib in "$unsigned_kib" "$signed_kib"; do
  [ "$kib" -lt $((128 * 1024)) ] || { echo "FAIL: peak memory at or above 128 MiB"; status=1; }
done
exit $status
