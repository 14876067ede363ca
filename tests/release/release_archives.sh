#!/usr/bin/env bash
# scripts/release.sh over this build, as a user of each archive meets it:
#   release_archives.sh <onefile source> <onefile build folder> <work folder>
# - two runs give the same bytes;
# - the .deb, unpacked with dpkg-deb -x, holds what it lists, and a project
#   configured with its toolchain file alone finds its CMake package and
#   builds a launcher that runs under Wine;
# - the zip's onefile-pack.exe, run under Wine, finds its ready launchers
#   beside it and makes a launcher that runs under Wine.
set -euo pipefail
root=$1
build=$2
work=$3
wine_run="$build/wine-run"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "$*" >&2
  exit 1
}

"$root/scripts/release.sh" --use-build "$build" --output "$work/first" >/dev/null
"$root/scripts/release.sh" --use-build "$build" --output "$work/second" >/dev/null
zip=$(find "$work/first" -name 'onefile-*-windows-x64.zip')
deb=$(find "$work/first" -name 'onefile_*_amd64.deb')
[ -f "$zip" ] && [ -f "$deb" ] || fail "release.sh made: $(ls "$work/first")"
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || fail "two runs made different files"
for archive in "$zip" "$deb"; do
  cmp "$archive" "$work/second/$(basename "$archive")" || fail "two runs gave different bytes for $(basename "$archive")"
done

# The package's own description of itself, and no owner names in it.
# (Outputs are taken whole before they are looked at: with pipefail, a
# "grep -q" that stops reading early can fail the writer with SIGPIPE.)
fields=$(dpkg-deb --field "$deb" Package Architecture)
grep -qx 'Package: onefile' <<<"$fields" || fail "$(dpkg-deb --info "$deb")"
owners=$(dpkg-deb --contents "$deb" | awk '{print $2}')
if grep -vqx 'root/root' <<<"$owners"; then
  fail "owners other than root in the .deb: $(dpkg-deb --contents "$deb")"
fi
dpkg-deb -x "$deb" "$work/deb"
for file in usr/bin/onefile-pack usr/share/onefile/onefile-launcher-gui.exe \
            usr/share/onefile/onefile-launcher-console.exe usr/lib/cmake/onefile/onefileConfig.cmake \
            usr/share/onefile/examples/run_code.c usr/share/onefile/examples/linecount/CMakeLists.txt \
            usr/share/doc/onefile/copyright; do
  [ -f "$work/deb/$file" ] || fail "the .deb lacks /$file"
done
[ ! -e "$work/deb/usr/bin/onefile-pack.exe" ] || fail "the .deb carries the Windows tool"

# The consumer project against the unpacked package, with no flag but its toolchain.
log="$work/deb_consumer.log"
{ cmake -S "$root/tests/consumer/project" -B "$work/deb_consumer" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$work/deb/usr/lib/cmake/onefile/mingw-w64.cmake" &&
  cmake --build "$work/deb_consumer" -j 2; } >"$log" 2>&1 || { cat "$log"; fail "the consumer did not build against the .deb"; }
grep -qx "onefile_DIR:PATH=$work/deb/usr/lib/cmake/onefile" "$work/deb_consumer/CMakeCache.txt" ||
  fail "the consumer found another package: $(grep onefile_DIR "$work/deb_consumer/CMakeCache.txt")"

# run <exe> <arguments...>: runs a Windows program in the build's prefix,
# its output in $output and its exit code in $code.
run() {
  code=0
  output=$("$wine_run" "$@" 2>&1 | tr -d '\r') || code=$?
}
check_hello() {
  run "$1" 7
  [ "$code" = 7 ] || fail "$1 ended with $code: $output"
  case "$output" in
    "greeting=Hello from the folder the launcher unpacked"$'\n'"arg0="*$'\n'"arg1=7") ;;
    *) fail "$1 printed: $output" ;;
  esac
}
check_hello "$work/deb_consumer/hello.exe"

# The zip's tool under Wine, in the build's prefix: the build folder is its
# drive B:, so the paths it gets are B: paths.
python3 -m zipfile -e "$zip" "$work/zip"
tool=$(find "$work/zip" -name onefile-pack.exe)
[ -n "$tool" ] || fail "the zip holds no onefile-pack.exe"
windows_path() {
  local relative=${1#"$build"/}
  echo "B:\\${relative//\//\\}"
}
version=${zip##*/onefile-}
version=${version%-windows-x64.zip}
run "$tool" --version
[ "$output" = "onefile-pack $version" ] || fail "the zip's tool says '$output' in onefile-$version"
run "$tool" build "$(windows_path "$work/deb_consumer/app")" hello.dll -o "$(windows_path "$work/zipped.exe")" --quiet
[ "$code" = 0 ] || fail "the zip's onefile-pack.exe failed with $code: $output"
check_hello "$work/zipped.exe"
echo "release archives checked"
