#!/usr/bin/env bash
# A launcher made by the installed package follows its application folder:
# a changed, an added (also in a new subfolder) and a removed file each make
# it again, and nothing else does. For every generator at hand (Ninja,
# Unix Makefiles):
#   rebuild_follows_folder.sh <onefile source> <install prefix> <work folder>
set -euo pipefail
root=$1
prefix=$2
work=$3
project="$root/tests/consumer/project"
tool="$prefix/bin/onefile-pack"
rm -rf "$work"
mkdir -p "$work"

generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
  generators+=(Ninja)
fi

fail() {
  echo "$generator: $*" >&2
  exit 1
}

# The files of the launcher's bundle, extracted by the tool: one relative
# path a line, sorted.
bundle_files() {
  rm -rf "$build/extracted"
  "$tool" extract "$build/hello.exe" "$build/extracted" >/dev/null
  (cd "$build/extracted" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

for generator in "${generators[@]}"; do
  build="$work/${generator// /_}"
  app="$build/app"
  log="$build.log"
  cmake -G "$generator" -S "$project" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/onefile/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 || { cat "$log"; fail "configure failed"; }
  rebuild() {
    cmake --build "$build" --target hello_launcher >>"$log" 2>&1 || { cat "$log"; fail "build failed"; }
  }
  rebuild

  made=$(stat -c %y "$build/hello.exe")
  rebuild
  [ "$(stat -c %y "$build/hello.exe")" = "$made" ] || fail "a build with nothing changed made the launcher again"

  printf 'A greeting changed after the first build\n' >"$app/greeting.txt"
  rebuild
  bundle_files >/dev/null
  cmp "$app/greeting.txt" "$build/extracted/greeting.txt" || fail "the launcher kept the old greeting.txt"

  mkdir "$app/more"
  printf 'new\n' >"$app/more/added.txt"
  rebuild
  [ "$(bundle_files)" = "$(printf 'greeting.txt\nhello.dll\nmore/added.txt')" ] ||
    fail "a file added in a new folder is not in the bundle: $(bundle_files)"

  # Only the subfolder changes here, not the top of the folder.
  printf 'second\n' >"$app/more/second.txt"
  rebuild
  [ "$(bundle_files)" = "$(printf 'greeting.txt\nhello.dll\nmore/added.txt\nmore/second.txt')" ] ||
    fail "a file added in a subfolder is not in the bundle: $(bundle_files)"

  rm "$app/more/added.txt"
  rebuild
  [ "$(bundle_files)" = "$(printf 'greeting.txt\nhello.dll\nmore/second.txt')" ] ||
    fail "a removed file is still in the bundle: $(bundle_files)"
done
echo "rebuilds followed the folder with: ${generators[*]}"
