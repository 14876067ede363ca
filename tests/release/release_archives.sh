#!/usr/bin/env bash
# scripts/release.sh over this build, as a user of each archive meets it:
#   release_archives.sh <onefile source> <onefile build folder> <work folder>
# - two runs give the same bytes;
# - the .deb, unpacked with dpkg-deb -x, holds what it lists, and a project
#   configured with its toolchain file alone finds its CMake package and
#   builds a launcher that runs under Wine;
# - the zip's onefile-pack.exe, run under Wine, finds its ready launchers
#   beside it and makes a launcher that runs under Wine;
# - the sums beside the archives hold, the tool's manifests name the zip by
#   its sum, and nothing but the named files is written into the output
#   folder (a "stage" planted there, as a link, is left as it was).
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

mkdir -p "$work/first" "$work/planted"
ln -s "$work/planted" "$work/first/stage"
"$root/scripts/release.sh" --use-build "$build" --output "$work/first" --download-url https://example.com/dl/ >/dev/null
"$root/scripts/release.sh" --use-build "$build" --output "$work/second" --download-url https://example.com/dl >/dev/null
[ -L "$work/first/stage" ] && [ -z "$(ls -A "$work/planted")" ] || fail "release.sh used the planted stage"
rm "$work/first/stage"
zip=$(find "$work/first" -name 'onefile-*-windows-x64.zip')
deb=$(find "$work/first" -name 'onefile_*_amd64.deb')
[ -f "$zip" ] && [ -f "$deb" ] || fail "release.sh made: $(ls "$work/first")"
[ "$(ls "$work/first")" = "$(ls "$work/second")" ] || fail "two runs made different files"
for file in "$zip" "$deb" "$work/first/SHA256SUMS" "$work/first/onefile-pack.json"; do
  cmp "$file" "$work/second/$(basename "$file")" || fail "two runs gave different bytes for $(basename "$file")"
done
expected="$(basename "$deb") $(basename "$zip") onefile-pack.json Qavrin.Onefile.installer.yaml \
Qavrin.Onefile.locale.en-US.yaml Qavrin.Onefile.yaml SHA256SUMS"
[ "$(cd "$work/first" && ls | sort | tr '\n' ' ')" = "$(tr ' ' '\n' <<<"$expected" | grep . | sort | tr '\n' ' ')" ] ||
  fail "the output folder holds: $(ls "$work/first")"
sums=$(cd "$work/first" && sha256sum -c SHA256SUMS 2>&1) || fail "the sums do not hold: $sums"
grep -c ': OK$' <<<"$sums" | grep -qx 2 || fail "SHA256SUMS names other files: $sums"
python3 - "$work/first" "$(basename "$zip")" <<'CHECK' || fail "the tool's manifests do not name the zip"
import hashlib, json, pathlib, sys, yaml
out, zip_name = pathlib.Path(sys.argv[1]), sys.argv[2]
digest = hashlib.sha256((out / zip_name).read_bytes()).hexdigest()
installer = yaml.safe_load((out / "Qavrin.Onefile.installer.yaml").read_text())
assert installer["Installers"][0]["InstallerUrl"] == "https://example.com/dl/" + zip_name, installer
assert installer["Installers"][0]["InstallerSha256"] == digest.upper(), installer
nested = installer["NestedInstallerFiles"][0]["RelativeFilePath"]
assert nested == zip_name[:-4] + "\\bin\\onefile-pack.exe", nested
scoop = json.loads((out / "onefile-pack.json").read_text())
assert (scoop["hash"], scoop["bin"]) == (digest, nested), scoop
assert scoop["version"] == installer["PackageVersion"], (scoop, installer)
CHECK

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
