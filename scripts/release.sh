#!/usr/bin/env bash
# Makes the release archives in build/release/:
#   onefile-<version>-windows-x64.zip   the packing tool for Windows, the ready
#                                       launchers, the CMake package, the
#                                       examples, README and licence
#   onefile_<version>_amd64.deb         the packing tool for Linux, the ready
#                                       launchers, the CMake package, the
#                                       examples, under /usr
#   SHA256SUMS                          the archives' SHA-256 sums, in the
#                                       form sha256sum -c reads
#   Qavrin.Onefile*.yaml, onefile-pack.json
#                                       winget and scoop manifests of the
#                                       packing tool, the zip as download
# Reproducibly: every file and folder gets the time SOURCE_DATE_EPOCH (by
# default the last commit's), entries are sorted, modes are 644 or 755, and
# no owner names are stored, so two runs over the same build give the same
# bytes.
#
#   scripts/release.sh [--use-build <build folder>] [--output <folder>]
#                      [--download-url <URL of the folder the archives are served from>]
#
# Without --use-build it builds build/win first (as scripts/run-tests.sh
# does); with it, it takes that build as it is. Everything is staged in a
# private temporary folder of its own (mktemp -d, mode 0700), never in the
# output folder, which others may be able to write; the output folder gets
# only the files named above.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=""
out="$root/build/release"
download_url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --use-build) build=$(cd "$2" && pwd); shift 2 ;;
    --output) out=$2; shift 2 ;;
    --download-url) download_url=${2%/}; shift 2 ;;
    *) echo "release: unknown argument '$1'; use [--use-build <build folder>] [--output <folder>]" \
            "[--download-url <URL>]" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  build="$root/build/win"
  "$root/scripts/setup-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
fi
export SOURCE_DATE_EPOCH

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/onefile-release.XXXXXXXXXX")
trap 'rm -rf "$stage"' EXIT

# One install, from which both archives take their files.
cmake --install "$build" --prefix "$stage/install" >/dev/null
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$stage/install/lib/cmake/onefile/onefileConfigVersion.cmake")
[ -n "$version" ] || { echo "release: no version in the installed package" >&2; exit 1; }

# Modes without the builder's umask, times from SOURCE_DATE_EPOCH.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -perm /111 -exec chmod 755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The zip: the installed layout for Windows (the tool finds the ready
# launchers in ../share/onefile/), with README and licence at its top.
name="onefile-$version-windows-x64"
zip_root="$stage/zip/$name"
mkdir -p "$zip_root"
cp -r "$stage/install/." "$zip_root/"
rm -f "$zip_root/bin/onefile-pack"
rm -rf "$zip_root/share/doc"
cp "$root/README.md" "$root/LICENSE" "$zip_root/"
normalise "$stage/zip"
rm -f "$out/$name.zip"
python3 "$root/scripts/release_zip.py" "$out/$name.zip" "$stage/zip" "$SOURCE_DATE_EPOCH"

# The Debian package: the installed layout under /usr, with the Linux tool.
deb_root="$stage/deb"
mkdir -p "$deb_root/usr" "$deb_root/DEBIAN"
cp -r "$stage/install/." "$deb_root/usr/"
rm -f "$deb_root/usr/bin/onefile-pack.exe" "$deb_root/usr/share/doc/onefile/LICENSE"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: onefile"
  echo
  echo "Files: *"
  echo "Copyright: the onefile authors"
  echo "License: MIT"
  sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"
} >"$deb_root/usr/share/doc/onefile/copyright"
# The libraries the Linux tool needs, as Debian's packaging tools name them.
mkdir -p "$stage/shlibs/debian"
printf 'Source: onefile\n\nPackage: onefile\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$deb_root/usr/bin/onefile-pack" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "release: dpkg-shlibdeps named no dependencies of the tool" >&2; exit 1; }
cat >"$deb_root/DEBIAN/control" <<CONTROL
Package: onefile
Version: $version
Architecture: amd64
Maintainer: the onefile authors <onefile@localhost>
Installed-Size: $(du -sk --apparent-size "$deb_root/usr" | cut -f1)
Depends: $depends
Suggests: cmake, gcc-mingw-w64-x86-64-posix, wine
Section: devel
Priority: optional
Description: one Windows executable that carries a whole application
 onefile-pack turns an application folder (a main DLL exporting run_code, the
 libraries it needs, its data files) into one 64-bit Windows executable that
 unpacks the folder at each start and runs the application. The package holds
 the packing tool, the ready launchers it starts from, a CMake package
 (find_package(onefile)) with a mingw-w64 toolchain file, and examples.
CONTROL
normalise "$deb_root"
rm -f "$out/onefile_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$out/onefile_${version}_amd64.deb" >/dev/null

# The sums, beside the archives they name.
(cd "$out" && sha256sum "$name.zip" "onefile_${version}_amd64.deb") >"$stage/SHA256SUMS"
mv -f "$stage/SHA256SUMS" "$out/SHA256SUMS"

# The packing tool's own manifests for winget and scoop: the zip is the
# download, the Windows tool inside it the program, its version block the
# facts. Written by the Linux tool of this build.
# The tool writes each under a private temporary name and renames it into
# place, never through a link.
download_url=${download_url:-https://downloads.example.com/onefile/$version}
"$stage/install/bin/onefile-pack" manifests "$zip_root/bin/onefile-pack.exe" --url "$download_url/$name.zip" \
    --download "$out/$name.zip" --nested "$name\\bin\\onefile-pack.exe" --id Qavrin.Onefile --license MIT \
    --force -o "$out" >/dev/null

echo "release: $out/$name.zip"
echo "release: $out/onefile_${version}_amd64.deb"
echo "release: $out/SHA256SUMS"
echo "release: $out/Qavrin.Onefile.yaml, .installer.yaml, .locale.en-US.yaml, onefile-pack.json (from $download_url)"
