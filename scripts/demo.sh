#!/usr/bin/env bash
# Builds the sample application into one executable and runs it under Wine,
# so you can watch a whole launch: scripts/demo.sh [arguments for the sample...]
# Then its console twin, a command-line tool in the console flavour of the
# launcher, printing straight into this terminal, reading a pipe, and stopped
# with Ctrl+C.
#
# The first run installs what is missing (see setup-deps.sh) and builds the
# launcher, which takes a few minutes; later runs take seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ONEFILE_BUILD_DIR:-$root/build/win}"
jobs=$(nproc 2>/dev/null || echo 2)

if [ $# -eq 0 ]; then
  set -- hello "two words" --exit-code 3
fi

echo "== Building everything (the launcher, the packing tool, the sample, the tests) in $build"
echo "   (the first time installs what is missing and takes a few minutes) =="
"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory >/dev/null ||
  cmake --build "$build" -j 1
. "$root/scripts/wine-session.sh"
wine_session_start "$build"

exe="$build/sample/onefile-sample.exe"
cat <<TEXT

$exe
($(stat -c %s "$exe") bytes) is one file: the launcher with the sample
application (a DLL and a few data files) packed inside it.

Running it under Wine as:  onefile-sample.exe $(printf '"%s" ' "$@")
The launcher unpacks the files into a fresh folder under %TEMP%, starts
itself again, and that second process loads the application's DLL and calls
its run_code. Everything below the line is printed by the application.
------------------------------------------------------------------------------
TEXT

unpack_folders() {
  find "$WINEPREFIX/drive_c/users" -maxdepth 5 -type d -name 'onefile_*' 2>/dev/null | sort
}
before=$(unpack_folders)

# From the executable's own folder, which Windows programs here see as B:\sample.
set +e
(cd "$build/sample" && wine onefile-sample.exe "$@")
code=$?
set -e

left=$(comm -13 <(echo "$before") <(unpack_folders) | grep -c . || true)
cat <<TEXT
------------------------------------------------------------------------------
The launcher ended with exit code $code, the one the application returned
(a Linux shell shows only the low 8 bits of a Windows exit code).
Unpacked folders this run left in %TEMP%: $left. The launcher deletes its
folder as soon as the application has ended.
Try your own arguments:  scripts/demo.sh --exit-code 7 "any text"
TEXT

console_exe="$build/sample/onefile-sample-console.exe"
cat <<TEXT

==============================================================================
The console flavour: $console_exe
The same launcher code linked for the console subsystem, carrying a small
command-line tool. Started from a terminal it runs in that terminal: the
terminal waits for it, its output appears without any redirection, standard
input reaches the tool, and Ctrl+C is the tool's to handle. (The windowed
launcher above prints here only because Wine hands every program the
terminal; on Windows it has no console and its output goes nowhere.)

1. onefile-sample-console.exe $(printf '"%s" ' "$@")
------------------------------------------------------------------------------
TEXT
set +e
(cd "$build/sample" && wine onefile-sample-console.exe "$@")
code=$?
cat <<TEXT
------------------------------------------------------------------------------
Exit code $code.

2. Three lines piped into:  onefile-sample-console.exe --count-lines
------------------------------------------------------------------------------
TEXT
printf 'one\ntwo\nthree\n' | (cd "$build/sample" && wine onefile-sample-console.exe --count-lines)
code=$?
cat <<TEXT
------------------------------------------------------------------------------
Exit code $code.

3. onefile-sample-console.exe --wait, with Ctrl+C (SIGINT) after 3 seconds
------------------------------------------------------------------------------
TEXT
(cd "$build/sample" && timeout --preserve-status -s INT 3 "$build/wine-run" onefile-sample-console.exe --wait)
code=$?
set -e
left=$(comm -13 <(echo "$before") <(unpack_folders) | grep -c . || true)
cat <<TEXT
------------------------------------------------------------------------------
Exit code $code: the tool handled Ctrl+C and chose its code; the launcher kept
waiting for it and passed the code on. Unpacked folders left in %TEMP%: $left.
TEXT
