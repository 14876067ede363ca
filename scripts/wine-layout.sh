# Sourced by the scripts that start Windows programs.
#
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
