#!/usr/bin/env bash
# Builds the consumer project as a user's project would use onefile:
#   build_consumers.sh <onefile source> <onefile build folder> <work folder>
# 1. against the package that `cmake --install` puts in <work>/prefix, with
#    its installed toolchain file, found three ways: through onefile_DIR,
#    through CMAKE_PREFIX_PATH (naming a second install, which must win over
#    the toolchain's own), and with no flag at all;
# 2. with onefile built as a part of it (add_subdirectory);
# 3. the example installed with the package (share/onefile/examples), with
#    no flag either.
# Also checks that asking the package for another major version fails with a
# message that says which version was found. The launchers it makes,
# <work>/<way>/hello.exe, show_*.exe and <work>/example/linecount-packed.exe,
# are run by consumer_tests.
set -euo pipefail
root=$1
build=$2
work=$3
project="$root/tests/consumer/project"
prefix="$work/prefix"
other_prefix="$work/other prefix"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$other_prefix" >/dev/null
package_dir="$prefix/lib/cmake/onefile"
toolchain="$package_dir/mingw-w64.cmake"

# configure_and_build <name> <source> <cmake arguments...>: the build's
# output goes to <work>/<name>.log, shown when a step fails.
configure_and_build() {
  local name=$1 source=$2
  shift 2
  local log="$work/$name.log"
  { cmake -S "$source" -B "$work/$name" "$@" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/$name" -j 2; } >"$log" 2>&1 || { cat "$log"; exit 1; }
}

# found_package <name> <package folder>: the consumer <name> used that install.
found_package() {
  local found
  found=$(sed -n 's/^onefile_DIR:PATH=//p' "$work/$1/CMakeCache.txt")
  if [ "$found" != "$2" ]; then
    echo "$1 found the package in '$found', not in '$2'" >&2
    exit 1
  fi
}

configure_and_build by_package_dir "$project" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Donefile_DIR="$package_dir"
configure_and_build by_prefix_path "$project" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$other_prefix"
found_package by_prefix_path "$other_prefix/lib/cmake/onefile"
configure_and_build by_toolchain "$project" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
found_package by_toolchain "$package_dir"
for way in by_package_dir by_prefix_path by_toolchain; do
  for file in hello.exe hello-program.exe show_utf8.exe show_ansi.exe show_own_manifest.exe hello_plain.exe; do
    test -f "$work/$way/$file" || { echo "$way made no $file" >&2; exit 1; }
  done
done

configure_and_build by_subdirectory "$project" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
                    -DONEFILE_SOURCE_DIR="$root"
test -f "$work/by_subdirectory/hello.exe"
test -f "$work/by_subdirectory/hello-program.exe"
# Only what a launcher needs: none of onefile's tests, sample or GoogleTest.
for unwanted in tests sample googletest; do
  if [ -e "$work/by_subdirectory/onefile/$unwanted" ]; then
    echo "the included build made onefile's $unwanted" >&2
    exit 1
  fi
done

# The installed example, copied out of the install as a user would and built
# against the package; the plain program from the same source links too.
cp -r "$prefix/share/onefile/examples" "$work/example-source"
configure_and_build example "$work/example-source/linecount" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
test -f "$work/example/linecount-packed.exe"
test -f "$work/example/plain/linecount.exe"
test -f "$work/example/linecount-program.exe"

# DLL_SEARCH CLASSIC reached the settings block in every build.
for made in by_package_dir by_prefix_path by_toolchain by_subdirectory; do
  info=$("$prefix/bin/onefile-pack" info "$work/$made/hello.exe")
  grep -q "^library search:   classic$" <<<"$info" ||
    { echo "$made/hello.exe was not made with DLL_SEARCH CLASSIC" >&2; exit 1; }
done

if cmake -S "$project" -B "$work/wrong_version" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
         -DONEFILE_VERSION_WANTED=2.0 >"$work/wrong_version.log" 2>&1; then
  echo "find_package(onefile 2.0) accepted this install" >&2
  exit 1
fi
grep -q "version" "$work/wrong_version.log" || { cat "$work/wrong_version.log"; exit 1; }
echo "consumers built"
