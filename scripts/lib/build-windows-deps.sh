#!/usr/bin/env bash
# Cross-builds the Windows libraries (OpenSSL, libjpeg-turbo, GoogleTest) from
# Debian's source packages into $ORLO_CACHE/win64-deps/<key>. The key covers
# this script, the toolchain file and the package versions, so an unchanged
# machine skips all of it.
set -euo pipefail
. "$(dirname "$0")/common.sh"

key=$(win_deps_key)
prefix=$ORLO_WIN_PREFIX_BASE/$key
if [ -f "$prefix/.complete" ]; then
  echo "$key" >"$ORLO_WIN_PREFIX_BASE/current"
  exit 0
fi

log "baue Windows-Bibliotheken nach $prefix"
rm -rf "$prefix"
mkdir -p "$prefix/include"
work=$(mktemp -d /var/tmp/orlo-win-deps.XXXXXX)
trap 'rm -rf "$work"' EXIT
quiet() {  # quiet <log name> <command...>: keeps the output in a log, shows its end on failure
  local out=$work/$1.log; shift
  "$@" >"$out" 2>&1 || { tail -n 40 "$out" >&2; die "$*"; }
}
jobs=$(nproc)
toolchain=$ORLO_ROOT/cmake/mingw-w64-x86_64.cmake

# Header-only libraries are shared with the native build through links, so the
# cross compiler never sees /usr/include itself.
ln -s /usr/include/boost "$prefix/include/boost"
ln -s /usr/include/nlohmann "$prefix/include/nlohmann"

fetch_source() {  # fetch_source <package>: unpacks the newest source that the mirror serves; prints its folder
  local dir=$work/src-$1 v
  mkdir -p "$dir"
  # The newest version listed is not always on the mirror yet: fall back to older ones.
  for v in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -Vr); do
    if (cd "$dir" && apt-get source -qq "$1=$v" >/dev/null 2>&1); then
      find "$dir" -maxdepth 1 -mindepth 1 -type d | head -n 1
      return 0
    fi
    rm -rf "${dir:?}"/*
  done
  die "apt-get source $1"
}

log "OpenSSL"
src=$(fetch_source openssl)
(
  cd "$src"
  quiet openssl-configure ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    no-shared no-module no-legacy no-engine no-dso no-autoload-config no-tests \
    --openssldir="C:/Program Files/Common Files/SSL" --prefix="$prefix" --libdir=lib
  quiet openssl-build make -j"$jobs" build_libs
  quiet openssl-install make install_dev
)

log "libjpeg-turbo"
src=$(fetch_source libjpeg-turbo)
quiet jpeg-configure cmake -S "$src" -B "$work/jpeg-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_SYSTEM_PROCESSOR=AMD64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DREQUIRE_SIMD=ON -DWITH_JAVA=OFF
quiet jpeg-build cmake --build "$work/jpeg-build" -j"$jobs"
quiet jpeg-install cmake --install "$work/jpeg-build"

log "GoogleTest"
quiet gtest-configure cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON \
  -Dgtest_disable_pthreads=ON
quiet gtest-build cmake --build "$work/gtest-build" -j"$jobs"
quiet gtest-install cmake --install "$work/gtest-build"

touch "$prefix/.complete"
echo "$key" >"$ORLO_WIN_PREFIX_BASE/current"
# Older prefixes belong to earlier script versions.
find "$ORLO_WIN_PREFIX_BASE" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
log "Windows-Bibliotheken fertig"
