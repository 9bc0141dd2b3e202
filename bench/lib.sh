# Shell helpers of the side-by-side compare scripts; they source this file
# from the repo root. measure writes into "$work", which the caller made.

# build_bench BUILD TARGET: a Release build of one bench binary.
build_bench() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIT_SANITIZE=OFF -DIT_BENCH=ON -DIT_TESTS=OFF >/dev/null
  cmake --build "$1" --target "$2" >/dev/null
}

# build_sim_bench BUILD TARGET: a Release build of one bench binary that
# runs the simulated devices, which are built with the tests.
build_sim_bench() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIT_SANITIZE=OFF -DIT_BENCH=ON -DIT_TESTS=ON >/dev/null
  cmake --build "$1" --target "$2" >/dev/null
}

# run_medians BINARY PATTERN OUT [ARGS...]: runs a Google Benchmark binary
# pinned to two cores, its cases in random order REPS times (default 5),
# and keeps the CSV lines of the medians that match PATTERN (an extended
# regular expression) in OUT; load_before and load_after get the load.
run_medians() {
  local binary=$1 pattern=$2 out=$3
  shift 3
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  taskset -c 0,1 "$binary" "$@" \
    --benchmark_repetitions="${REPS:-5}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    grep -E "$pattern" >"$out" || true
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
}

# make_images FOLDER TOTAL_MIB: four random images of a quarter of the total
# each, FOLDER/image0.bin .. image3.bin; their paths go into the array `files`.
make_images() {
  local folder=$1 per=$(($2 / 4)) i
  files=()
  for i in 0 1 2 3; do
    head -c "$((per * 1024 * 1024))" /dev/urandom >"$folder/image$i.bin"
    files+=("$folder/image$i.bin")
  done
}

# measure COMMAND...: runs it (its output dropped) and prints
# "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}

# peak_below_64mib KIB: false, with the FAIL line, at or above 64 MiB.
peak_below_64mib() {
  [ "$1" -lt $((64 * 1024)) ] || { echo "FAIL: peak memory at or above 64 MiB"; return 1; }
}

# judge_usb2_links LABEL BUSY_MIN BUSY_MEAN STREAMING_MIN CPU_PER_BOARD: one
# line of a case on USB 2.0 links (shares as fractions) and its checks: every
# link busy at least 95% of the run, below 5% of a core per board; `status`
# becomes 1 on a failure. The streaming share (first package to last) is
# shown, not judged.
judge_usb2_links() {
  local label=$1 busy=$2 mean=$3 streaming=$4 cpu=$5
  if [ -z "$busy" ]; then
    echo "FAIL: no result for $label"
    status=1
    return
  fi
  printf '  %s: links busy %.1f%% (least) %.1f%% (mean), streaming %.1f%% (least), CPU %.2f%% of a core per board\n' \
    "$label" "$(awk -v v="$busy" 'BEGIN { print v * 100 }')" "$(awk -v v="$mean" 'BEGIN { print v * 100 }')" \
    "$(awk -v v="$streaming" 'BEGIN { print v * 100 }')" "$(awk -v v="$cpu" 'BEGIN { print v * 100 }')"
  awk -v v="$busy" 'BEGIN { exit !(v >= 0.95) }' || { echo "FAIL: $label: a link busy below 95%"; status=1; }
  awk -v v="$cpu" 'BEGIN { exit !(v < 0.05) }' || { echo "FAIL: $label: 5% of a core or more per board"; status=1; }
}
