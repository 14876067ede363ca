#!/usr/bin/env bash
# The launcher's benchmark against its floors (see bench/README.md):
#
#   scripts/bench.sh [--rounds N] [--no-pack-timing]
#
# Builds in build/bench (its own Wine prefix), generates the application
# trees, packs them (timing the packing tool against the zstd tool), builds a
# launcher and the floor programs for each bundle, runs them side by side in
# alternating rounds under Wine, prints the table and splits single launches
# into phases (bench/wine_split.py). It prints figures and
# ratios and never fails on them; it fails only when something cannot be
# built or run. Not part of the test command: it takes several minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ONEFILE_BENCH_BUILD_DIR:-$root/build/bench}"
rounds=7
prepare_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --no-pack-timing) prepare_options+=(--no-pack-timing); shift ;;
    *) echo "usage: scripts/bench.sh [--rounds N] [--no-pack-timing]" >&2; exit 2 ;;
  esac
done
jobs=2

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DONEFILE_BENCH=ON >/dev/null
cmake --build "$build" --target bench_prepare -j "$jobs" -- --no-print-directory >/dev/null
python3 "$root/bench/bench.py" prepare --build "$build" "${prepare_options[@]}"
cmake --build "$build" --target bench_programs -j "$jobs" -- --no-print-directory >/dev/null

. "$root/scripts/wine-session.sh"
wine_session_start "$build"

python3 "$root/bench/bench.py" measure --build "$build" --rounds "$rounds"
python3 "$root/bench/bench.py" report --build "$build"
python3 "$root/bench/bench.py" split --build "$build"
