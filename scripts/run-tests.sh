#!/usr/bin/env bash
# Builds everything and runs every test: the native ones and the Windows ones
# under Wine. Installs what is missing first (see setup-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ONEFILE_BUILD_DIR:-$root/build/win}"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory >/dev/null || cmake --build "$build" -j 1
. "$root/scripts/wine-session.sh"
wine_session_start "$build"

ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
