#!/usr/bin/env bash
# Fails when the Wine prefix the tests run in can reach the host's files: a
# drive that maps the host's root, or a user shell folder that leads outside
# the build folder. Usage: check_prefix.sh <prefix> <build-folder>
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
exit $status
