#!/usr/bin/env bash
# Prepares the Wine prefix template that every test run copies: Windows 10,
# a 1920x1080 virtual desktop (hiding windows is slow without one) and no
# crash dialog (a crash would otherwise hang in winedbg).
set -euo pipefail
. "$(dirname "$0")/common.sh"

key=$({ cat "$0"; "$WINE" --version; } | sha256sum | cut -c1-16)
if [ -f "$ORLO_WINE_TEMPLATE/.complete" ] && [ "$(cat "$ORLO_WINE_TEMPLATE/.complete")" = "$key" ]; then
  exit 0
fi

log "lege Wine-Vorlage an"
tmp=$ORLO_WINE_TEMPLATE.tmp
rm -rf "$tmp"
mkdir -p "$(dirname "$tmp")"
export WINEPREFIX=$tmp
unset DISPLAY
# The first Wine process must not inherit pipes, or the wineserver holds them open.
timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || die "wineboot -i"
reg() { timeout 60 "$WINE" reg add "$@" /f </dev/null >/dev/null 2>&1 || die "reg add $*"; }
reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
reg 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default
reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1920x1080
timeout 60 "$WINE" winecfg /v win10 </dev/null >/dev/null 2>&1 || die "winecfg /v win10"
timeout 60 "$WINESERVER" -w || true

rm -rf "$ORLO_WINE_TEMPLATE"
mv "$tmp" "$ORLO_WINE_TEMPLATE"
echo "$key" >"$ORLO_WINE_TEMPLATE/.complete"
log "Wine-Vorlage fertig"
