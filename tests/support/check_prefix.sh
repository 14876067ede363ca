#!/usr/bin/env bash
# Fails when the Wine prefix the tests run in can reach the host's files: a
# drive that maps the host's root, or a user shell folder that leads outside
# the build folder; or a wine-run that would let Wine make a prefix of its
# own (with Z: mapping the host root) where none is ready.
# Usage: check_prefix.sh <prefix> <build-folder>
set -uo pipefail
prefix=$1
build=$(cd "$2" && pwd)
status=0
[ -d "$prefix/dosdevices" ] || { echo "no prefix at $prefix" >&2; exit 1; }
for drive in "$prefix"/dosdevices/?:; do
  [ -L "$drive" ] || continue
  if [ "$(readlink -f "$drive")" = "/" ]; then
    echo "drive $(basename "$drive") maps the host root" >&2
    status=1
  fi
done
for entry in "$prefix"/drive_c/users/*/*; do
  [ -L "$entry" ] || continue
  target=$(readlink -f "$entry")
  case "$target/" in
    "$build"/*) ;;
    *) echo "$entry leads to $target" >&2; status=1 ;;
  esac
done
# wine-run pointed at a prefix that does not exist must refuse before Wine
# runs, and leave nothing there.
missing="$build/missing-prefix-check"
rm -rf "$missing"
sed "s|^export WINEPREFIX=.*|export WINEPREFIX=\"$missing\"|" "$build/wine-run" >"$build/wine-run-missing-prefix"
sh "$build/wine-run-missing-prefix" cmd /c exit 0 >/dev/null 2>&1
code=$?
if [ $code -ne 125 ] || [ -e "$missing" ]; then
  echo "wine-run ran with no prefix made (exit $code)" >&2
  status=1
fi
rm -rf "$missing" "$build/wine-run-missing-prefix"
exit $status
