#!/usr/bin/env bash
# smoke-windows-exe.sh <OrloSupport.exe>: checks that the agent is a static
# PE32+ GUI program importing only system DLLs and that it starts under Wine.
set -euo pipefail
. "$(dirname "$0")/common.sh"
exe=$1
mkdir -p "$ORLO_ROOT/build/test-results"
report=$ORLO_ROOT/build/test-results/smoke-windows.xml
cases=0 fails=0 body=
check() {  # check <name> <command...>
  cases=$((cases + 1))
  if "${@:2}" >/dev/null 2>&1; then log "ok   $1"; else
    fails=$((fails + 1)); log "FAIL $1"; body+="<testcase name=\"$1\"><failure/></testcase>"; return 0
  fi
  body+="<testcase name=\"$1\"/>"
}
is_pe32plus_gui() { file -b "$exe" | grep -q 'PE32+ executable (GUI) x86-64'; }
imports_only_system_dlls() {
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
  [ -n "$dlls" ] || return 1
  # No C++ runtime, pthread or third-party DLL may be needed next to the exe.
  ! grep -v -E '^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|msvcrt|api-ms-win-.*|ntdll|secur32|iphlpapi|userenv|wtsapi32|winmm|mswsock|dnsapi|shlwapi|comdlg32|version|rpcrt4)\.dll$' <<<"$dlls"
}
prints_version() {
  local out
  out=$("$ORLO_ROOT/scripts/wine-run" "$exe" --version | tr -d '\r')
  [[ "$out" =~ ^([0-9a-f]{7}-[0-9]+|dev)$ ]]
}
check pe32plus_gui is_pe32plus_gui
check imports_only_system_dlls imports_only_system_dlls
check prints_version_under_wine prints_version
printf '<testsuites tests="%d" failures="%d"><testsuite name="smoke_windows">%s</testsuite></testsuites>\n' \
  "$cases" "$fails" "$body" >"$report"
[ "$fails" -eq 0 ]
