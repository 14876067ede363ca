# Sourced by every script that runs Windows programs under Wine:
#
#   . scripts/wine-session.sh
#   wine_session_start <build-folder>
#
# makes (once) and checks the build folder's own prefix (wine-prefix.sh),
# points WINEPREFIX at it and starts one persistent server for the script's
# whole run, stopped when the script exits. Each program then starts in tens
# of milliseconds instead of seconds. The server and Wine's background
# services must not inherit the script's pipes (CTest, for one, would wait
# for them forever), so they start with every stream on /dev/null. That
# includes the desktop process, which Wine would otherwise start for the
# first window (a console test's console host makes one) with that program's
# streams, and start again, with another program's, whenever it has ended
# for want of users.

wine_session_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Debian's Wine has no preloader to reserve the low addresses every Windows
# process needs, so with the kernel's address-space randomisation a new
# process now and then finds 0x7ffe0000 already taken and dies at birth
# ("failed to map the shared user data"; its parent's CreateProcessW then
# fails with error 1359). With randomisation off the layout is the same every
# time, and every process Wine starts inherits that setting. Where the kernel
# refuses the setting, Wine runs as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  wine() { setarch "$(uname -m)" -R wine "$@"; }
fi

wine_session_start() {
  "$wine_session_dir/wine-prefix.sh" "$1"
  export WINEPREFIX
  WINEPREFIX="$(cd "$1" && pwd)/wineprefix"
  export WINEDEBUG=-all
  # The desktop process ends about a second after the last program that uses
  # the desktop: the build's desktop_user keeps it in use for the whole
  # session (tests/support/desktop_user.cpp). A build without it (the
  # benchmark's) gets the desktop process at the start, which serves the
  # programs that follow closely.
  local desktop_user
  desktop_user="$(cd "$1" && pwd)/tests/desktop_user.exe"
  if [ -f "$desktop_user" ]; then
    (wineserver -p; wine cmd /c exit; wine "$desktop_user" &) </dev/null >/dev/null 2>&1 || true
  else
    (wineserver -p; wine cmd /c exit; wine explorer.exe /desktop &) </dev/null >/dev/null 2>&1 || true
  fi
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
}
