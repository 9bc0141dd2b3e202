#!/usr/bin/env bash
# The patch generator against Debian's bsdiff on pairs that differ as real
# releases do: slices of 2, 8, 16 and 32 MiB taken from the start of the LLVM
# 14 and LLVM 15 libraries, and the synthetic 16 MiB pair of patch_compare.sh.
# Each pair runs ours and bsdiff in turn, RUNS times each, pinned to two
# cores (taskset) and on all cores; prints best and median wall time, median
# CPU time and median peak memory of both, the ratios ours/bsdiff of the
# medians, whether the patch bytes are identical (our 8 old-size bytes
# removed) and whether bspatch rebuilds the new file from our patch.
#   bench/patch_suite.sh [runs]      BUILD_DIR picks the build folder,
#                                    PAIRS picks pairs (e.g. "llvm2 synthetic")
# The LLVM libraries come from Debian's libllvm14 and libllvm15; run as root
# the script installs them when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/patch_pairs.sh
runs=${1:-3}
pairs=${PAIRS:-llvm2 llvm8 llvm16 llvm32 synthetic}
for tool in bsdiff bspatch taskset /usr/bin/time perl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)"; exit 1; }
done
lib=/usr/lib/x86_64-linux-gnu
if [ ! -e "$lib/libLLVM-14.so.1" ] || [ ! -e "$lib/libLLVM-15.so.1" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y libllvm14 libllvm15 >/dev/null
  else
    echo "missing libLLVM-14/15: apt-get install libllvm14 libllvm15"; exit 1
  fi
fi
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3} build_bench "$build" mkpatch
mkpatch=$root/$build/bench/mkpatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all_cores=$(nproc)
two_cores=0,1

# run_one PAIR CORES NAME COMMAND...: appends
# "PAIR CORES NAME wall user sys peak_kib" to the results.
run_one() {
  local pair=$1 cores=$2 name=$3; shift 3
  local pin=()
  [ "$cores" = 2 ] && pin=(taskset -c "$two_cores")
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${pin[@]}" "$@" >/dev/null
  echo "$pair $cores $name $(cat "$work/time")" >>"$work/results"
}

: >"$work/checks"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for pair in $pairs; do
  case $pair in
    llvm*) llvm_pair "${pair#llvm}" "$work/old" "$work/new" ;;
    synthetic) synthetic_pair "$work/old" "$work/new" ;;
    *) echo "unknown pair $pair"; exit 1 ;;
  esac
  echo "$pair $(stat -c %s "$work/new")" >>"$work/sizes"
  for cores in 2 "$all_cores"; do
    for _ in $(seq "$runs"); do
      run_one "$pair" "$cores" ours "$mkpatch" "$work/old" "$work/new" "$work/ours"
      run_one "$pair" "$cores" bsdiff bsdiff "$work/old" "$work/new" "$work/theirs"
    done
  done
  { head -c 32 "$work/ours"; tail -c +41 "$work/ours"; } >"$work/ours.classic"
  cmp -s "$work/ours.classic" "$work/theirs" && identical=yes || identical=NO
  bspatch "$work/old" "$work/rebuilt" "$work/ours.classic" && cmp -s "$work/rebuilt" "$work/new" &&
    applies=yes || applies=NO
  echo "$pair $identical $applies" >>"$work/checks"
done

echo "$runs runs of each; cores: 2 = taskset -c $two_cores, $all_cores = all; load before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  FILENAME ~ /sizes$/ { size[$1] = $2; next }
  FILENAME ~ /checks$/ { same[$1] = $2; applies[$1] = $3; next }
  {
    key = $1 " " $2 " " $3
    n[key]++; wall[key, n[key]] = $4; cpu[key, n[key]] = $5 + $6; peak[key, n[key]] = $7
    if (!($1 " " $2 in seen)) { seen[$1 " " $2] = 1; order[++rows] = $1 " " $2 }
  }
  function median(arr, key, count,    i, j, t, v) {
    for (i = 1; i <= count; i++) v[i] = arr[key, i]
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
  }
  function best(arr, key, count,    i, b) {
    b = arr[key, 1]; for (i = 2; i <= count; i++) if (arr[key, i] < b) b = arr[key, i]
    return b
  }
  END {
    printf "%-10s %6s %5s | %-27s | %-27s | %-11s | %-9s | %s\n", "pair", "MiB", "cores",
      "ours wall best/med, cpu, MiB", "bsdiff wall best/med, cpu, MiB", "time ratio", "mem ratio", "identical/bspatch"
    for (r = 1; r <= rows; r++) {
      split(order[r], p, " "); o = order[r] " ours"; t = order[r] " bsdiff"
      ow = median(wall, o, n[o]); tw = median(wall, t, n[t]); om = median(peak, o, n[o]); tm = median(peak, t, n[t])
      printf "%-10s %6.1f %5s | %5.2f/%5.2f s %5.2f s %6.1f | %5.2f/%5.2f s %5.2f s %6.1f | %4.2f (%4.2f) | %9.2f | %s/%s\n",
        p[1], size[p[1]] / 1048576, p[2],
        best(wall, o, n[o]), ow, median(cpu, o, n[o]), om / 1024,
        best(wall, t, n[t]), tw, median(cpu, t, n[t]), tm / 1024,
        ow / tw, best(wall, o, n[o]) / best(wall, t, n[t]), om / tm, same[p[1]], applies[p[1]]
    }
    print "time ratio: medians (bests); memory ratio: medians of peak resident memory"
  }' "$work/sizes" "$work/checks" "$work/results"
