#!/usr/bin/env bash
# Burnhold's example run: installs what is needed, builds the demo form of
# Burnhold and burns the example board (examples/board_trusted) through the
# program's window to its four simulated boards, one run per board in
# single-device mode, with no one at the screen (offscreen platform; every
# box is printed and answered Yes/OK). Each run prints its boxes and ends
# "The run passed."; the window at the end of each run is saved as
# window-device<n>.png. Run as root on Debian 12 from the source folder:
# bash scripts/run-burnhold-example.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-example}

bash "$source_dir/scripts/install-deps.sh"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIT_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target burnhold_demo

# The program keeps its logs, temp folder and report files beside itself:
# give it a folder of its own with a copy of the board.
run_dir=$build_dir/burnhold-example-run
rm -rf "$run_dir"
mkdir -p "$run_dir/runtime"
chmod 700 "$run_dir/runtime"
cp "$build_dir/burnhold/burnhold_demo" "$build_dir/burnhold/SampleKeyWords.txt" "$run_dir/"
cp -r "$source_dir/examples/board_trusted" "$run_dir/board"
# The simulated boards have no fuses to burn: the copy burns flash only.
sed -i 's/^ProductionMode = 1/ProductionMode = 0/' "$run_dir/board/board.blf"
cd "$run_dir"
for device in 1 2 3 4; do
  echo "=== simulated board $device ==="
  # The library's own lines go to the run's text file; its boxes and end
  # are shown here.
  status=0
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$run_dir/runtime" \
    ./burnhold_demo --sim-scenario "board/sim/device$device.json" --sim-unattended \
    --sim-screenshot "window-device$device.png" board/board.blf >"run-device$device.txt" 2>&1 || status=$?
  grep -E '^(\[box\]|\[question\]|The run )' "run-device$device.txt" || true
  if [ "$status" -ne 0 ]; then
    echo "board $device: exit status $status (all output: $run_dir/run-device$device.txt)"
    exit 1
  fi
  echo "the window at the end: $run_dir/window-device$device.png"
done
echo "program log: $run_dir/Burnhold.log"
