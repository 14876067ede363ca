#!/usr/bin/env bash
# Makes (once) and checks the Wine prefix of a build folder: scripts/wine-prefix.sh <build-folder>
#
# Wine maps the host's whole file system as Z: by default, so a removal that
# goes astray inside a test would delete host files. This prefix never has
# such a drive: its drive folder is made here, before any Windows program
# runs in it, with C: and the build folder as B: only (Wine adds its default
# drives only to a prefix whose drive folder it makes itself). The check at
# the end refuses the prefix if any drive maps the host's root all the same.
# In the same way the user's shell folders (Desktop, Documents, Downloads...),
# which Wine links to the host user's home, are plain folders inside the
# prefix, and a prefix in which any of them still leads outside is refused.
# The crash debugger is switched off so a crashing program ends with its
# exception code.
set -euo pipefail
build=$(cd "$1" && pwd)
prefix="$build/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko installers: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
. "$(dirname "$0")/wine-session.sh"

refuse_root_drives() {
  for drive in "$prefix"/dosdevices/?:; do
    [ -L "$drive" ] || continue
    if [ "$(readlink -f "$drive")" = "/" ]; then
      echo "wine-prefix: $drive maps the host root; refusing to run anything in this prefix" >&2
      exit 1
    fi
  done
}

# Every link directly in a user's profile folder becomes an empty folder.
unlink_shell_folders() {
  local link
  for link in "$prefix"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    rm -f "$link"
    mkdir -p "$link"
  done
}

refuse_outside_shell_folders() {
  local entry target
  for entry in "$prefix"/drive_c/users/*/*; do
    [ -L "$entry" ] || continue
    target=$(readlink -f "$entry")
    case "$target/" in
      "$prefix"/*) ;;
      *) echo "wine-prefix: $entry leads to $target, outside the prefix; refusing to run anything in this prefix" >&2
         exit 1 ;;
    esac
  done
}

if [ ! -f "$prefix/system.reg" ] || [ ! -f "$prefix/.onefile-ready" ]; then
  echo "wine-prefix: creating $prefix (once, takes a few seconds)"
  rm -rf "$prefix"
  mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
  ln -s ../drive_c "$prefix/dosdevices/c:"
  ln -s "$build" "$prefix/dosdevices/b:"
  refuse_root_drives
  # Wine links the shell folders to the home it is given: a home inside the
  # prefix means they never lead to the host user's files, not even before
  # they are turned into plain folders below.
  mkdir -p "$prefix/host-home"
  HOME="$prefix/host-home" XDG_CONFIG_HOME="$prefix/host-home/.config" wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1 || true
  refuse_root_drives
  unlink_shell_folders
  # A debugger command that cannot start: the crashing process then ends with
  # its exception code (Wine would otherwise start winedbg).
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d none /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
  # The null graphics driver (see below), set before the server that a
  # session starts next ever reads the registry.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  touch "$prefix/.onefile-ready"
fi

# A prefix made before this script made its own drive folder may still have
# the default Z: and shell folders linked to the host's home; only the build
# folder is reachable from Windows programs.
rm -f "$prefix/dosdevices/z:"
ln -sfn "$build" "$prefix/dosdevices/b:"
unlink_shell_folders
refuse_root_drives
refuse_outside_shell_folders

# The null graphics driver: without one, Wine's console host keeps no screen
# and no input for a console a program creates (the console launcher's tests
# read both), and no top-level window exists to receive session messages.
# Nothing is ever shown. Checked on every run, once no drive maps the host
# root any more, so older prefixes get it too. (No wait for the server here:
# a persistent one may be running; the registry file catches up on its own.)
if ! grep -qs '^"Graphics"="null"' "$prefix/user.reg"; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 || true
  # Let a server that this started write the registry and go, so the
  # session's own server starts with the driver set (bounded: a persistent
  # server of a running session would never go).
  timeout 20 wineserver -w </dev/null >/dev/null 2>&1 || true
fi
