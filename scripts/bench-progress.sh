#!/usr/bin/env bash
# What the progress feedback costs a launch that shows none (a short
# unpack): the ready launcher of another revision (default: the branch
# main) against this tree's, both packed around a tiny and an 8 MiB
# application folder, timed in alternating rounds (bench/progress_cost.py).
#
#   scripts/bench-progress.sh [--before-rev REV] [--rounds N]
#
# Uses this tree's build in build/win (scripts/run-tests.sh makes it) and
# builds the other revision's launcher in build/progress-before. Prints
# figures and ratios and never fails on them. Not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win"
before_rev=refs/heads/main
rounds=21
while [ $# -gt 0 ]; do
  case "$1" in
    --before-rev) before_rev="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: scripts/bench-progress.sh [--before-rev REV] [--rounds N]" >&2; exit 2 ;;
  esac
done
before="$root/build/progress-before"
work="$build/progress-bench"

# The other revision's sources, with the zstd sources this tree has.
rm -rf "$before/src"
mkdir -p "$before/src/build" "$work"
git -C "$root" archive "$before_rev" | tar -x -C "$before/src"
cp -a "$root/build/deps" "$before/src/build/"
# A build folder of its own per revision: one revision's objects left in
# another's library would link into a launcher of neither.
before_build="$before/build-$(git -C "$root" rev-parse --short "$before_rev")"
cmake -S "$before/src" -B "$before_build" -DCMAKE_TOOLCHAIN_FILE="$before/src/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$before_build" --target onefile_launcher_gui -j 2 -- --no-print-directory >/dev/null
cmake --build "$build" --target onefile_launcher_gui hardening_app host_tools -j 2 -- --no-print-directory >/dev/null
cp "$before_build/launchers/onefile-launcher-gui.exe" "$work/before-launcher.exe"

x86_64-w64-mingw32-g++ -O2 -std=c++17 -municode -static -DUNICODE -D_UNICODE \
  "$root/bench/programs/runner.cpp" -o "$work/bench-runner.exe" -lshell32 -lpsapi

. "$root/scripts/wine-session.sh"
wine_session_start "$build"
python3 "$root/bench/progress_cost.py" --build "$build" --work "$work" --before "$work/before-launcher.exe" \
  --after "$build/launchers/onefile-launcher-gui.exe" --packer "$build/host/packer/onefile-pack" \
  --app "$build/tests/hardening/app/hardening_app.dll" --runner "$work/bench-runner.exe" --rounds "$rounds"
