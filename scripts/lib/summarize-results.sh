#!/usr/bin/env bash
# summarize-results.sh <results dir> [failed step...]
# Adds up the JUnit/GoogleTest XML reports below the folder and prints
# "N passed, N failed" (a failed step that produced no report counts as one
# failure). Exits 1 when anything failed.
set -uo pipefail
dir=$1; shift
read -r total failures errors skipped < <(
  find "$dir" -name '*.xml' -print0 | while IFS= read -r -d '' f; do
    # The first <testsuites> or <testsuite> element, whose attributes may
    # span lines (ctest's JUnit report), holds the totals.
    tr '\n' ' ' <"$f" | grep -o -m1 '<testsuites\?[ >][^>]*>' | head -n 1
  done | awk '
    {
      for (i = 1; i <= NF; i++) if (match($i, /^(tests|failures|errors|disabled|skipped)="[0-9]+"/)) {
        split($i, kv, "\""); key = substr($i, 1, index($i, "=") - 1); v[key] += kv[2]
      }
    }
    END { printf "%d %d %d %d\n", v["tests"], v["failures"], v["errors"], v["disabled"] + v["skipped"] }')
failed=$((failures + errors))
# A step that failed without a report of its own (configure, build, smoke)
# still counts; failed tests are already counted through their reports.
for s in "$@"; do
  case "$s" in tests | fuzz) [ "$failed" -gt 0 ] || failed=$((failed + 1)) ;; *) failed=$((failed + 1)) ;; esac
done
passed=$((total - failures - errors - skipped))
[ "$#" -gt 0 ] && printf 'fehlgeschlagene Schritte: %s\n' "$*"
if [ "$skipped" -gt 0 ]; then
  printf '%d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
else
  printf '%d passed, %d failed\n' "$passed" "$failed"
fi
[ "$failed" -eq 0 ]
