#!/usr/bin/env bash
# Side by side, in one run over the same files on the same disk:
#  - NAND: Mirrorcast writing a BCH NAND image (2048+64) of TOTAL MiB of
#    flash from 0.9 x TOTAL MiB of images, against `cat` of those images into
#    one file plus `sha256sum` of it. Limit: at most twice their time; peak
#    memory below 64 MiB.
#  - eMMC: Mirrorcast writing a partition holding one sparse image of TOTAL
#    MiB raw, against `cp` of the expanded bytes. Limit: at most cp's time.
# Mirrorcast puts its outputs on the disk before it renames them, so each
# peer syncs the file it wrote as well. Each side runs twice, alternating;
# its faster run counts.
#
#   bench/mirrorcast_compare.sh [TOTAL MiB, default 1024] [Mirrorcast binary]
#
# Without a binary a Release build is made in build-bench. With one (the
# test build runs it so, at 64 MiB, under its sanitizers) the limits are
# shown but not enforced: a sanitizer build's times say nothing about ours.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
total_mib=${1:-1024}
program=${2:-}
enforce=1
if [ -z "$program" ]; then
  build_bench build-bench Mirrorcast
  program="$PWD/build-bench/tools/mirrorcast/Mirrorcast"
else
  enforce=0
fi
oracle="$PWD/tests/tools/mirrorcast/rom_image_oracle.py"

work=$(mktemp -d "${BENCH_WORK:-${TMPDIR:-/tmp}}/mirrorcast_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# ---- inputs ------------------------------------------------------------------
mib=$((1024 * 1024))
quarter=$((total_mib * mib / 4))
per=$((total_mib * mib * 9 / 40 / 4096 * 4096))
files=()
for i in 0 1 2 3; do
  head -c "$per" /dev/urandom >"image$i.bin"
  files+=("image$i.bin")
done
head -c 2048 /dev/urandom >tail.bin
head -c 4096 /dev/urandom >obm.bin

blf_header() {  # family signature images
  printf '[BLF_Version]\nBlf_Version_Number = V2.2.0\n\n[TIM_Configuration]\nNumber_of_Images = %s\n' "$3"
  printf 'Trusted = 0\nVersion = 0x00030400\nProcessor_Type = VESTAP\nBoot_Flash_Signature = %s\n\n' "$2"
  printf '[Flash_Properties]\nFlash_Family = %s\nData_Area_Size = 0x800\nSpare_Area_Size = 0x40\n\n[Image_List]\n' "$1"
}
blf_image() {  # n id path address type
  printf '%s_Image_Enable = 1\n%s_Image_Tim_Included = %s\n%s_Image_ID_Name = %s\n' "$1" "$1" \
    "$([ "$2" = TIMH ] || [ "$2" = OBMI ] && echo 1 || echo 0)" "$1" "$2"
  printf '%s_Image_Image_ID = 0x%s\n%s_Image_Next_Image_ID = 0xFFFFFFFF\n' "$1" "$(printf %s "$2" | od -An -tx1 | tr -d ' \n')" "$1"
  printf '%s_Image_Path = %s\n%s_Image_Flash_Entry_Address = 0x%X\n%s_Image_Type = %s\n' "$1" "$3" "$1" "$4" "$1" "$5"
  printf '%s_Image_Load_Address = 0xFFFFFFFF\n%s_Image_Partition_Number = 0\n' "$1" "$1"
}
{
  blf_header NAND 0x4E414E0E 7
  blf_image 1 TIMH tim.bin 0 RAW
  blf_image 2 OBMI obm.bin $((0x20000)) RAW
  for i in 0 1 2 3; do blf_image $((i + 3)) "IMG$i" "image$i.bin" $((mib + i * quarter)) RAW; done
  blf_image 7 TAIL tail.bin $((total_mib * mib - 2048)) RAW
} >nand.blf

# The raw image: random blocks with a zero run in every 8 MiB.
python3 - "$total_mib" <<'PY'
import os, sys
total = int(sys.argv[1]) << 20
with open("system.raw", "wb") as f:
    step = 8 << 20
    for at in range(0, total, step):
        n = min(step, total - at)
        zeros = n // 8
        f.write(os.urandom(n - zeros))
        f.write(bytes(zeros))
PY
python3 "$oracle" sparse system.raw system.simg 4096
{
  blf_header eMMC 0x4D4D4308 3
  blf_image 1 TIMH tim.bin 0 RAW
  blf_image 2 OBMI obm.bin $((0x20000)) RAW
  blf_image 3 SYST system.simg $((0x100000)) SPARSE
} >emmc.blf
emmc_size=$(((total_mib + 4) * mib))
sync
cat "${files[@]}" system.raw system.simg >/dev/null  # every side reads from the page cache

# ---- runs ----------------------------------------------------------------------
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
keep_best() { [ -z "$1" ] && echo "$2" || best "$1" "$2"; }
peer_nand() { cat "$@" >cat.bin && sync cat.bin && sha256sum cat.bin; }
peer_emmc() { cp system.raw cp.bin && sync cp.bin; }
export -f peer_nand peer_emmc

run_nand_peer() {
  read -r s _ < <(measure bash -c 'peer_nand "$@"' peer_nand "${files[@]}")
  nand_peer=$(keep_best "$nand_peer" "$s"); rm -f cat.bin; sync
}
run_nand_ours() {
  read -r s kib < <(measure "$program" -b nand.blf -o nand.bin)
  [ -s nand.bin ] || { echo "FAIL: Mirrorcast wrote no NAND image"; exit 1; }
  nand_ours=$(keep_best "$nand_ours" "$s"); rm -f nand.bin; sync
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
}
run_emmc_peer() {
  read -r s _ < <(measure bash -c 'peer_emmc')
  emmc_peer=$(keep_best "$emmc_peer" "$s"); rm -f cp.bin; sync
}
run_emmc_ours() {
  read -r s kib < <(measure "$program" -b emmc.blf -o out -s "$emmc_size")
  [ -s out/eMMCMirrorcast_partition0.bin ] || { echo "FAIL: Mirrorcast wrote no eMMC partition"; exit 1; }
  emmc_ours=$(keep_best "$emmc_ours" "$s"); rm -f out/*; sync
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
}

# The order alternates from round to round, so that neither side always
# runs after the other's deletions.
mkdir -p out
nand_peer=""; nand_ours=""; emmc_peer=""; emmc_ours=""; peak=0
run_nand_peer; run_nand_ours; run_emmc_peer; run_emmc_ours
run_emmc_ours; run_emmc_peer; run_nand_ours; run_nand_peer

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
nand_ratio=$(ratio "$nand_ours" "$nand_peer")
emmc_ratio=$(ratio "$emmc_ours" "$emmc_peer")
echo "NAND: ${total_mib} MiB of flash, BCH; cat+sha256sum ${nand_peer} s, Mirrorcast ${nand_ours} s: ${nand_ratio} x (limit 2)"
echo "eMMC: ${total_mib} MiB sparse image; cp ${emmc_peer} s, Mirrorcast ${emmc_ours} s: ${emmc_ratio} x (limit 1)"
echo "peak memory (Mirrorcast): ${peak} KiB (limit 65536)"
[ "$enforce" = 1 ] || { echo "(sanitizer build: limits not enforced)"; exit 0; }
status=0
awk -v r="$nand_ratio" 'BEGIN { exit !(r <= 2) }' || { echo "FAIL: NAND image slower than twice cat+sha256sum"; status=1; }
awk -v r="$emmc_ratio" 'BEGIN { exit !(r <= 1) }' || { echo "FAIL: eMMC partition slower than cp"; status=1; }
peak_below_64mib "$peak" || status=1
exit $status
