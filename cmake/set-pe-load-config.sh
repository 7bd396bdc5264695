#!/usr/bin/env bash
# set-pe-load-config.sh <nm> <exe>
# Points the load configuration directory of the PE32+ image <exe> at its
# symbol _load_config_used, with the size the structure names in its first
# field. GNU ld of binutils 2.40 leaves that directory empty, and the loader
# then never sees the dependent load flags the structure carries. A
# directory the linker already filled stays as it is.
set -euo pipefail
nm=$1
exe=$2

fail() { echo "set-pe-load-config: $*" >&2; exit 1; }
u() { od -An -tu"$1" -j "$2" -N"$1" "$exe" | tr -d ' \n'; }
put32() {
  local v=$1 at=$2 bytes="" i
  for i in 0 1 2 3; do bytes+=$(printf '\\%03o' $(((v >> (8 * i)) & 255))); done
  printf "$bytes" | dd of="$exe" bs=1 seek="$at" conv=notrunc status=none
}

va=$("$nm" "$exe" | awk '$3 == "_load_config_used" { print $1 }')
[ -n "$va" ] || fail "$exe: kein Symbol _load_config_used"
pe=$(u 4 60)
[ "$(u 4 "$pe")" = 17744 ] || fail "$exe: kein PE-Programm"
opt=$((pe + 24))
[ "$(u 2 "$opt")" = 523 ] || fail "$exe: kein PE32+-Programm"
entry=$((opt + 112 + 10 * 8))
[ "$(u 4 "$entry")" = 0 ] || exit 0
rva=$((16#$va - $(u 8 $((opt + 24)))))

# The file offset of that address, from the section holding it.
sections=$(u 2 $((pe + 6)))
table=$((opt + $(u 2 $((pe + 20)))))
offset=
for ((i = 0; i < sections; i++)); do
  s=$((table + 40 * i))
  start=$(u 4 $((s + 12)))
  if ((rva >= start && rva < start + $(u 4 $((s + 16))))); then
    offset=$((rva - start + $(u 4 $((s + 20)))))
  fi
done
[ -n "$offset" ] || fail "$exe: _load_config_used liegt in keinem Abschnitt"
put32 "$rva" "$entry"
put32 "$(u 4 "$offset")" $((entry + 4))
