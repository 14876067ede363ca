#!/usr/bin/env bash
# Makes docs/progress-window.png, the picture of the progress window in the
# README: a launcher made by the packing tool (icon, version block, product
# name) around a test application and 12 MiB of data, its decoder slowed to
# the pace of a large bundle (the progress tests' launcher role), shown by
# Wine's X11 driver on an Xvfb screen and cut out of a capture of that
# screen. Installs Xvfb and ImageMagick from Debian's archive when missing.
#
#   scripts/screenshot-progress.sh [<output.png>]
#
# Needs the build in build/win (scripts/run-tests.sh makes it). It switches
# the build's Wine prefix to the X11 driver for the capture and back to the
# null driver (which the tests need) when it ends: run it while no tests run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win"
output="${1:-$root/docs/progress-window.png}"
product="Example Editor"

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v import >/dev/null || missing+=(imagemagick)
command -v xwininfo >/dev/null || missing+=(x11-utils)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work="$build/progress-screenshot"
rm -rf "$work"
mkdir -p "$work/app/data"
cp "$build/tests/hardening/app/hardening_app.dll" "$work/app/"
head -c $((12 << 20)) /dev/urandom >"$work/app/data/assets.bin"
# The launcher role of the progress tests, without its symbols, as the ready
# launcher: the tool writes the bundle, the icon, the version block and the
# settings into it.
x86_64-w64-mingw32-strip -o "$work/ready.exe" "$build/tests/feedback/progress-window-launcher.exe"
"$build/host/packer/onefile-pack" build "$work/app" hardening_app.dll -o "$work/shot.exe" \
  --launcher "$work/ready.exe" --icon "$root/cmake/default_icon.ico" \
  --windows --product "$product" --quiet

export WINEPREFIX="$build/wineprefix"
display=:57
Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
restore() {
  wineserver -k >/dev/null 2>&1 || true
  "$build/wine-run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 || true
  "$build/wine-run" reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f </dev/null >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap restore EXIT
wineserver -k >/dev/null 2>&1 || true
"$build/wine-run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11 /f </dev/null >/dev/null 2>&1
# No window manager runs on the Xvfb screen: Wine draws the frame and title.
"$build/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true

export DISPLAY="$display"
PROGRESS_TEST_BLOCK_MS=120 "$build/wine-run" "$work/shot.exe" --role progress_launch token x 0 \
  </dev/null >/dev/null 2>&1 &
launch=$!
# Until the window is up and the bar has moved on a little.
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q "\"$product\""; then break; fi
  sleep 0.1
done
sleep 1.5
window=$(xwininfo -root -tree | grep "\"$product\"" | head -n 1 | awk '{print $1}')
[ -n "$window" ] || { echo "screenshot-progress: no window named $product appeared" >&2; exit 1; }
geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
mkdir -p "$(dirname "$output")"
import -window root -crop "$geometry" +repage "$output"
wait "$launch" || true
echo "screenshot-progress: $output ($geometry)"
