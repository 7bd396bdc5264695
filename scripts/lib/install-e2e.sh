#!/usr/bin/env bash
# Installs the end-to-end tests' npm packages (playwright-core, pinned by
# tests/e2e/package-lock.json) into tests/e2e/node_modules. Chromium itself
# is Debian's; playwright-core downloads no browser. Skips npm when the
# installed packages match the lock file.
set -euo pipefail
. "$(dirname "$0")/common.sh"

dir=$ORLO_ROOT/tests/e2e
stamp=$dir/node_modules/.orlo-lock
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dir/node_modules/playwright-core/package.json" ]; then
  exit 0
fi
log "installiere npm-Pakete der End-to-End-Tests"
(cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
printf '%s\n' "$want" >"$stamp"
