#!/usr/bin/env bash
# with_release_server.sh <command...>
# Runs the command beside a support server of its own: the real orlo-server
# of the native build ($ORLO_E2E_SERVER_PROGRAM) on 127.0.0.1, with a fresh
# data folder, an empty release folder and one technician. The command finds
# the server's address in ORLO_UPDATE_SERVER, the release folder as a path on
# Wine's drive Z: in ORLO_UPDATE_RELEASE and "name:password" of the
# technician in ORLO_UPDATE_TECH. Without a server program the command runs
# alone (its cases that need the server skip).
set -uo pipefail
program=${ORLO_E2E_SERVER_PROGRAM:-}
if [ -z "$program" ]; then
  echo "ORLO_E2E_SERVER_PROGRAM nicht gesetzt: ohne orlo-server"
  exec "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

password=$(head -c 24 /dev/urandom | base64)
if ! ORLO_TECH_PASSWORD=$password "$program" user add aktualisierer --data "$work/data" >"$work/user.log" 2>&1; then
  cat "$work/user.log"
  exit 1
fi
mkdir -p "$work/release"
: >"$work/server.log"
"$program" --listen 127.0.0.1:0 --data "$work/data" --release "$work/release" >"$work/server.log" 2>&1 &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*lauscht auf http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "orlo-server startet nicht:"
  cat "$work/server.log"
  exit 1
fi

release=${work//\//\\}\\release
ORLO_UPDATE_SERVER=http://127.0.0.1:$port ORLO_UPDATE_RELEASE="Z:$release" \
  ORLO_UPDATE_TECH="aktualisierer:$password" "$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "== orlo-server"
  tail -n 40 "$work/server.log"
fi
exit "$rc"
