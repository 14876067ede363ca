#!/usr/bin/env bash
# Makes (once) and checks the Wine prefix of a build folder: scripts/wine-prefix.sh <build-folder>
#
# Wine maps the host's whole file system as Z: by default, so a removal that
# goes astray inside a test would delete host files. This prefix has no such
# drive: Z: is removed and only the build folder is mapped, as B:. The crash
# debugger is switched off so a crashing program ends with its exception code.
set -euo pipefail
build=$(cd "$1" && pwd)
prefix="$build/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko installers: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
. "$(dirname "$0")/wine-layout.sh"

if [ ! -f "$prefix/system.reg" ] || [ ! -f "$prefix/.onefile-ready" ]; then
  echo "wine-prefix: creating $prefix (once, takes a few seconds)"
  rm -rf "$prefix"
  if declare -F wine >/dev/null; then
    setarch "$(uname -m)" -R wineboot -i </dev/null
  else
    wineboot -i </dev/null
  fi >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1 || true
  # A debugger command that cannot start: the crashing process then ends with
  # its exception code (Wine would otherwise start winedbg).
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d none /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  touch "$prefix/.onefile-ready"
fi

# Only the build folder is reachable from Windows programs.
rm -f "$prefix/dosdevices/z:"
ln -sfn "$build" "$prefix/dosdevices/b:"

for drive in "$prefix"/dosdevices/?:; do
  [ -L "$drive" ] || continue
  if [ "$(readlink -f "$drive")" = "/" ]; then
    echo "wine-prefix: $drive still maps the host root; refusing to run anything in this prefix" >&2
    exit 1
  fi
done
