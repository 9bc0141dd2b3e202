#!/usr/bin/env bash
# The example run: installs what is needed, builds the demo form of
# bhdl_linux and downloads the example board (examples/board_trusted) to its
# four simulated devices, one run per device (bhdl_linux serves one device
# per run), then shows each run's CRC file. Run as root on Debian 12 from the
# source folder: bash scripts/run-example.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-example}

bash "$source_dir/scripts/install-deps.sh"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIT_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target bhdl_linux bhdl_linux_demo

# The program keeps its lock, temp folder, logs and report files beside
# itself: give it a folder of its own with a copy of the board.
run_dir=$build_dir/example-run
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp "$build_dir/tools/bhdl_linux/bhdl_linux_demo" "$run_dir/"
cp -r "$source_dir/examples/board_trusted" "$run_dir/board"
cd "$run_dir"
for device in 1 2 3 4; do
  echo "=== simulated device $device ==="
  ./bhdl_linux_demo --sim-scenario "board/sim/device$device.json" -D board/board.blf -T 120
  echo
  echo "crcs.txt of device $device: $(cat crcs.txt)"
  echo "bbcs.txt of device $device: $(cat bbcs.txt)"
done
