#!/usr/bin/env bash
# Builds the consumer project twice, as a user's project would use onefile:
#   build_consumers.sh <onefile source> <onefile build folder> <work folder>
# 1. through the package that `cmake --install` puts in <work>/prefix;
# 2. with onefile built as a part of it (add_subdirectory).
# Also checks that asking the package for another major version fails with a
# message that says which version was found. The launchers it makes,
# <work>/by_package/hello.exe and <work>/by_subdirectory/hello.exe, are run
# by consumer_tests.
set -euo pipefail
root=$1
build=$2
work=$3
project="$root/tests/consumer/project"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >/dev/null
package_dir="$prefix/lib/cmake/onefile"
toolchain="$package_dir/mingw-w64.cmake"

cmake -S "$project" -B "$work/by_package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Donefile_DIR="$package_dir" \
      -DCMAKE_BUILD_TYPE=Release >"$work/by_package.log" 2>&1 || { cat "$work/by_package.log"; exit 1; }
cmake --build "$work/by_package" -j 2 >>"$work/by_package.log" 2>&1 || { cat "$work/by_package.log"; exit 1; }
test -f "$work/by_package/hello.exe"
test -f "$work/by_package/hello-program.exe"

cmake -S "$project" -B "$work/by_subdirectory" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DONEFILE_SOURCE_DIR="$root" -DCMAKE_BUILD_TYPE=Release >"$work/by_subdirectory.log" 2>&1 ||
  { cat "$work/by_subdirectory.log"; exit 1; }
cmake --build "$work/by_subdirectory" -j 2 >>"$work/by_subdirectory.log" 2>&1 ||
  { cat "$work/by_subdirectory.log"; exit 1; }
test -f "$work/by_subdirectory/hello.exe"
test -f "$work/by_subdirectory/hello-program.exe"
# Only what a launcher needs: none of onefile's tests, sample or GoogleTest.
for unwanted in tests sample googletest; do
  if [ -e "$work/by_subdirectory/onefile/$unwanted" ]; then
    echo "the included build made onefile's $unwanted" >&2
    exit 1
  fi
done

if cmake -S "$project" -B "$work/wrong_version" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Donefile_DIR="$package_dir" \
         -DONEFILE_VERSION_WANTED=2.0 >"$work/wrong_version.log" 2>&1; then
  echo "find_package(onefile 2.0) accepted this install" >&2
  exit 1
fi
grep -q "version" "$work/wrong_version.log" || { cat "$work/wrong_version.log"; exit 1; }
echo "consumers built"
