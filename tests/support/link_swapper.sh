#!/bin/sh
# Re-points host symbolic links on request, for tests whose Windows program
# cannot (under Wine it can neither make nor change a host link):
#   link_swapper.sh <folder> &
# A test writes "<folder>/<link>.swap" holding the new target; the swapper
# replaces the link <folder>/<link> in one rename, deletes the request and
# writes "<folder>/<link>.swapped". It ends when the folder goes, or after
# a quarter of an hour.
folder="$1"
deadline=$(( $(date +%s) + 900 ))
while [ -d "$folder" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  for request in "$folder"/*.swap; do
    [ -f "$request" ] || continue
    link="${request%.swap}"
    target=$(tr -d '\r\n' < "$request")
    ln -sfn "$target" "$link.new" && mv -T "$link.new" "$link"
    rm -f "$request"
    : > "$link.swapped"
  done
  sleep 0.05
done
