#!/usr/bin/env bash
# Installs the Debian packages of the project and the deb-src entries that the
# Windows cross builds need. Skips apt entirely when everything is present.
set -euo pipefail
. "$(dirname "$0")/common.sh"

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates dpkg-dev file
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nasm
  wine64 xvfb xauth x11-utils xterm
  golang-go golang-github-pion-webrtc.v3-dev
  libboost1.81-dev libssl-dev libturbojpeg0-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev libpq-dev postgresql redis-server libhiredis-dev haproxy libsodium-dev libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev libxdamage-dev
  chromium imagemagick iproute2 util-linux
  clang-16 libclang-rt-16-dev
)
# The machine image may bring its own Node.js (with npm); Debian's npm would clash with it.
command -v npm >/dev/null || packages+=(nodejs npm)

src_list=/etc/apt/sources.list.d/orlo-src.sources
want_src='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

updated=0
if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$want_src" ]; then
  printf '%s\n' "$want_src" >"$src_list"
  apt-get update -qq; updated=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installiere ${missing[*]}"
  [ $updated = 1 ] || apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
