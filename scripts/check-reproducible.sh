#!/usr/bin/env bash
# Builds the launchers twice, in two clean build folders of different paths,
# and compares what they made byte for byte: the ready launcher, the sample's
# library and launcher, and the Windows build of the packing tool. Not part
# of the test command (two whole builds take minutes); run it before a release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="${1:-$(mktemp -d)}"
"$root/scripts/setup-deps.sh"
products=(launchers/onefile-launcher-gui.exe launchers/onefile-launcher-console.exe launchers/onefile-pack.exe
          sample/app/sample_app.dll sample/onefile-sample.exe sample/onefile-sample-console.exe
          sample/onefile-empty.exe)
for build in "$work/first" "$work/second build folder"; do
  rm -rf "$build"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DZSTD_SOURCE_DIR="$root/build/deps/zstd" >/dev/null
  cmake --build "$build" -j 2 \
        --target sample_launcher sample_console_launcher empty_launcher onefile-pack -- --no-print-directory >/dev/null
done
status=0
for product in "${products[@]}"; do
  if cmp -s "$work/first/$product" "$work/second build folder/$product"; then
    echo "same bytes: $product ($(stat -c %s "$work/first/$product") bytes, sha256 $(sha256sum "$work/first/$product" | cut -c1-16)...)"
  else
    echo "DIFFERENT:  $product" >&2
    status=1
  fi
done
exit $status
