#!/usr/bin/env bash
# The launcher's benchmark against its floors (see bench/README.md):
#
#   scripts/bench.sh [--rounds N] [--no-pack-timing] [--only-zstd] [--before REV]
#
# --only-zstd runs the real program's rows alone (no bundles to pack);
# --before REV also builds the ready console launcher of the commit REV (from
# `git archive`, in <build>/before) and runs the zstd launchers made from it
# as the "-before" rows, in the same rounds.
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
only_zstd=()
before=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --no-pack-timing) prepare_options+=(--no-pack-timing); shift ;;
    --only-zstd) only_zstd=(--only-zstd); shift ;;
    --before) before="$2"; shift 2 ;;
    *) echo "usage: scripts/bench.sh [--rounds N] [--no-pack-timing] [--only-zstd] [--before REV]" >&2; exit 2 ;;
  esac
done
jobs=2

before_launcher=""
if [ -n "$before" ]; then
  # The earlier commit's own sources, built with the same toolchain and zstd;
  # only its ready console launcher is needed.
  mkdir -p "$build/before"
  rm -rf "$build/before/src"
  mkdir "$build/before/src"
  git -C "$root" archive "$before" | tar -x -C "$build/before/src"
  cmake -S "$build/before/src" -B "$build/before/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZSTD_SOURCE_DIR="$root/build/deps/zstd" >/dev/null
  cmake --build "$build/before/build" --target onefile_launcher_console -j "$jobs" -- --no-print-directory >/dev/null
  before_launcher="$build/before/build/launchers/onefile-launcher-console.exe"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DONEFILE_BENCH=ON -DONEFILE_BENCH_BEFORE_LAUNCHER="$before_launcher" >/dev/null
if [ ${#only_zstd[@]} -gt 0 ]; then
  cmake --build "$build" --target bench_zstd_programs -j "$jobs" -- --no-print-directory >/dev/null
  . "$root/scripts/wine-session.sh"
  wine_session_start "$build"
  python3 "$root/bench/bench.py" measure --build "$build" --rounds "$rounds" --only-zstd
  python3 "$root/bench/bench.py" report --build "$build" --only-zstd
  python3 "$root/bench/bench.py" split --build "$build" --only-zstd
  exit 0
fi
cmake --build "$build" --target bench_prepare -j "$jobs" -- --no-print-directory >/dev/null
python3 "$root/bench/bench.py" prepare --build "$build" "${prepare_options[@]}"
cmake --build "$build" --target bench_programs -j "$jobs" -- --no-print-directory >/dev/null

. "$root/scripts/wine-session.sh"
wine_session_start "$build"

python3 "$root/bench/bench.py" measure --build "$build" --rounds "$rounds"
python3 "$root/bench/bench.py" report --build "$build"
python3 "$root/bench/bench.py" split --build "$build"
