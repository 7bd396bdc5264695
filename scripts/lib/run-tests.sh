#!/usr/bin/env bash
# run-tests.sh <results dir> <native preset> [win64]
# Runs the built test suites. scripts/test starts it in a network namespace of
# its own that holds only the loopback interface, so every test's traffic
# (WebSocket, proxy, WebRTC) stays on this machine; Xvfb and the wineserver
# are started in here too, so Windows programs share that namespace.
set -uo pipefail
. "$(dirname "$0")/common.sh"
results=$1 native=$2 with_win=${3:-}
cd "$ORLO_ROOT"
status=0

ip link set lo up 2>/dev/null || true
# Host candidates on loopback for WebRTC tests; production never sets it.
export ORLO_RTC_LOOPBACK=1
# Native tests and drivers check the synthetic desktop's computed picture;
# the X11 desktop's own tests open theirs on an Xvfb of their own.
export ORLO_DESKTOP=synthetic
# The Chromium end-to-end driver writes its per-check JUnit report here.
export ORLO_E2E_REPORT_DIR=$results

log "== test $native"
ctest --preset "$native" -j"$(nproc)" --output-junit "$results/$native.xml" || status=1

# A node driver that writes its own JUnit report (<name>-<label>.xml); one
# that hangs or dies before writing it still shows up as a failed case.
#   run_driver <name> <label> <limit> <node arguments...>
run_driver() {
  local name=$1 label=$2 limit=$3
  shift 3
  local report=$results/$name-$label.xml rc why
  rm -f "$report"
  timeout --kill-after=15 "$limit" node "$@" --junit="$report"
  rc=$?
  [ "$rc" -eq 0 ] && return 0
  if ! grep -q '<failure' "$report" 2>/dev/null; then
    why="Treiber endete mit $rc"
    [ "$rc" -eq 124 ] && why="Zeitüberschreitung nach $limit s"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="1" failures="1" errors="0" skipped="0">\n  <testsuite name="%s.%s.driver" tests="1" failures="1" errors="0" skipped="0">\n    <testcase classname="%s.%s" name="driver"><failure message="%s"/></testcase>\n  </testsuite>\n</testsuites>\n' \
      "$name" "$label" "$name" "$label" "$why" >"$results/$name-$label-driver.xml"
  fi
  return 1
}

log "== soak $native"
# Four console sessions at once against the native agent as a device for
# 60 s: every byte checked, its memory, threads and open files compared.
run_driver soak native 240 tests/soak/soak.mjs --server="build/$native/server/orlo-server" \
  --agent="build/$native/src/app/orlosupport" --seconds=60 || status=1

log "== cluster $native"
# Two nodes on a PostgreSQL and a Redis of the run's own behind HAProxy with
# deploy/haproxy.cfg: the agent through HAProxy, the console in Chromium at
# the other node, sessions across them, a node killed.
run_driver cluster-e2e native 180 tests/e2e/cluster.e2e.mjs --server="build/$native/server/orlo-server" \
  --agent="build/$native/src/app/orlosupport" || status=1

[ "$with_win" = win64 ] || exit $status

xvfb_pid= server_pid= server_data=
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && timeout 20 "$WINESERVER" -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$server_data" ] && rm -rf "$server_data"
}
trap cleanup EXIT

exec 3>"$results/xvfb-display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$results/xvfb-display" ] && break; sleep 0.1; done
[ -s "$results/xvfb-display" ] || { log "Xvfb startet nicht"; exit 1; }
export DISPLAY=:$(cat "$results/xvfb-display")
export WINEPREFIX=$ORLO_ROOT/build/wine-test-prefix
rm -rf "$WINEPREFIX"
cp -a "$ORLO_WINE_TEMPLATE" "$WINEPREFIX"
# The first Wine process starts the wineserver; it must not inherit pipes.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
timeout 120 "$WINE" wineboot </dev/null >/dev/null 2>&1

# The real support server for the quick-mode test of OrloSupport.exe
# (win32_quick_e2e_test reads its address from ORLO_E2E_SERVER). A fixed
# port is safe: this namespace is ours alone.
server_data=$(mktemp -d)
"build/$native/server/orlo-server" --listen 127.0.0.1:18181 --data "$server_data" >"$results/orlo-server-win64.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "lauscht auf" "$results/orlo-server-win64.log" && break; sleep 0.1; done
export ORLO_E2E_SERVER=http://127.0.0.1:18181
# win32_update_test runs beside a server of its own, with a release folder
# (tests/win32/with_release_server.sh).
export ORLO_E2E_SERVER_PROGRAM=$ORLO_ROOT/build/$native/server/orlo-server

log "== test win64"
mkdir -p "$results/win64"
# GoogleTest under Wine takes a Windows path for its XML reports.
win_results=$(printf 'Z:%s\\' "${results//\//\\}\\win64")
GTEST_OUTPUT="xml:$win_results" ctest --preset win64 --output-on-failure || status=1
# A Chromium driver against a Windows session host under Wine.
run_e2e_wine() {
  local name=$1 limit=$2
  shift 2
  run_driver "$name" win64 "$limit" "$@" --root="$ORLO_ROOT" --wine --label=win64
}
log "== e2e win64"
# Negotiation, hello, the picture, a click and typing against a target
# window on Wine's desktop, refresh and quality, the clipboard both ways
# through the window's process, and a shared screen reaching the viewer.
run_e2e_wine session-e2e 240 tests/e2e/session.e2e.mjs --host=build/win64/tests/e2e/session_host.exe \
  --target=build/win64/tests/e2e/e2e_target_window.exe || status=1
# A small batch each way over Wine's file system and clipboard.
run_e2e_wine files-e2e 240 tests/e2e/files.e2e.mjs --host=build/win64/tests/e2e/session_host.exe || status=1
# The console against the real server and OrloSupport.exe: the code from the
# quick-mode window, the Windows desktop, typing, the clipboard, a fresh code.
run_e2e_wine console-e2e 240 tests/e2e/console_server.e2e.mjs --server="build/$native/server/orlo-server" \
  --agent=build/win64/src/app/OrloSupport.exe --quick-code=build/win64/tests/e2e/console/quick_code.exe || status=1
# The always-on paths: a token enrolment, the service's helper online in the
# console, a session without code, the banner watched and its "Trennen";
# then the installer from the console's link, its questions answered, the
# installed device in a session, and its removal.
run_e2e_wine console-service-e2e 600 tests/e2e/console_server.e2e.mjs --service \
  --server="build/$native/server/orlo-server" --agent=build/win64/src/app/OrloSupport.exe \
  --banner=build/win64/tests/e2e/console/banner_window.exe --message-box=build/win64/tests/e2e/console/message_box.exe \
  --wine-template="$ORLO_WINE_TEMPLATE" || status=1
log "== smoke win64"
"$ORLO_ROOT/scripts/lib/smoke-windows-exe.sh" build/win64/src/app/OrloSupport.exe || status=1
exit $status
