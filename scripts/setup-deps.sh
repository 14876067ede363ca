#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine (Ninja too, so that the
# consumer tests can rebuild with both generators) and fetches the zstd
# sources that the Windows side compiles. Every step checks first, so a second
# run costs about a second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"
mkdir -p "$deps"

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "setup: '$*' needs root; run this script as root or with sudo" >&2
    exit 1
  fi
}

packages=(cmake make g++ pkg-config libzstd-dev libgtest-dev googletest zstd
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine64 dpkg-dev python3 osslsigncode openssl ninja-build libssl-dev
          python3-jsonschema python3-yaml)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  need_root apt-get install
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The mingw-w64 toolchain has no zstd package, so the Windows side builds the
# library from Debian's own source package.
if [ ! -f "$deps/zstd/lib/zstd.h" ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    need_root "add a deb-src entry"
    cat > /etc/apt/sources.list.d/onefile-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
  rm -rf "$deps/zstd-fetch" && mkdir -p "$deps/zstd-fetch"
  (cd "$deps/zstd-fetch" && apt-get source -qq zstd >/dev/null 2>&1)
  src=$(find "$deps/zstd-fetch" -maxdepth 1 -mindepth 1 -type d | head -n 1)
  [ -n "$src" ] && [ -f "$src/lib/zstd.h" ] || { echo "setup: could not fetch the zstd source package" >&2; exit 1; }
  rm -rf "$deps/zstd" && mv "$src" "$deps/zstd" && rm -rf "$deps/zstd-fetch"
fi

# The official CycloneDX JSON schemas, against which the tests validate the
# bill of materials a launcher carries: published on npm inside CycloneDX's
# own JavaScript library (no dependencies of its own), installed into the
# build folder, never into the tree.
# npm is Debian's package where no Node.js of another origin brings its own.
if ! command -v npm >/dev/null 2>&1; then
  need_root apt-get install npm
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
cyclonedx="$deps/cyclonedx"
if [ ! -f "$cyclonedx/node_modules/@cyclonedx/cyclonedx-library/res/schema/bom-1.6.SNAPSHOT.schema.json" ]; then
  mkdir -p "$cyclonedx"
  (cd "$cyclonedx" && npm install --no-save --no-audit --no-fund --ignore-scripts --prefix . \
       @cyclonedx/cyclonedx-library@10.5.1 >/dev/null) ||
    { echo "setup: could not install the CycloneDX schemas from npm" >&2; exit 1; }
fi
