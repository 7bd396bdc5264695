# Shared settings of the project scripts; sourced, never run.
ORLO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ORLO_CACHE=${ORLO_CACHE:-/var/cache/orlo}
export DEBIAN_FRONTEND=noninteractive

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() { log "FEHLER: $*"; exit 1; }

# Key of the cross-built Windows prefix: changes whenever a script that builds
# it or a source package version it is built from changes.
win_deps_key() {
  {
    cat "$ORLO_ROOT/scripts/lib/build-windows-deps.sh" "$ORLO_ROOT/cmake/mingw-w64-x86_64.cmake"
    dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix googletest 2>/dev/null
    apt-cache showsrc --only-source openssl libjpeg-turbo 2>/dev/null | grep "^Version" | sort -V || true
  } | sha256sum | cut -c1-16
}

ORLO_WIN_PREFIX_BASE=$ORLO_CACHE/win64-deps
ORLO_WINE_TEMPLATE=$ORLO_CACHE/wine-template
if [ -z "${ORLO_WIN_PREFIX:-}" ] && [ -f "$ORLO_WIN_PREFIX_BASE/current" ]; then
  ORLO_WIN_PREFIX=$ORLO_WIN_PREFIX_BASE/$(cat "$ORLO_WIN_PREFIX_BASE/current")
fi
ORLO_WIN_PREFIX=${ORLO_WIN_PREFIX:-}

# Wine configuration shared by every script that runs Windows programs.
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Debian's wine64 package installs its programs outside PATH.
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
# ccache hits across clones in different folders (CI clones afresh each run).
export CCACHE_BASEDIR=$ORLO_ROOT CCACHE_NOHASHDIR=true
