#!/usr/bin/env bash
# sign_windows_test.sh <repository root>
# scripts/sign-windows signs a small Windows program with a code-signing
# certificate of a test authority: osslsigncode verifies it against that
# authority, not against another one, and no longer once a byte changed.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
  echo "kein mingw-w64: übersprungen"
  exit 0
fi
printf 'int main(void) { return 0; }\n' >p.c
x86_64-w64-mingw32-gcc -o OrloSupport.exe p.c

authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign 2>/dev/null
}
authority ca
authority fremd
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Orlo Support Test" 2>/dev/null
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out signer.pem 2>/dev/null

"$root/scripts/sign-windows" --cert signer.pem --key signer.key OrloSupport.exe
osslsigncode verify -CAfile ca.pem -in OrloSupport.exe >verify.log 2>&1 || { cat verify.log; exit 1; }
grep -q "Signature verification: ok" verify.log || { cat verify.log; exit 1; }
if osslsigncode verify -CAfile fremd.pem -in OrloSupport.exe >/dev/null 2>&1; then
  echo "FEHLER: von einer fremden Stelle bestätigt"
  exit 1
fi
# One byte of the code changed after signing.
size=$(stat -c %s OrloSupport.exe)
printf '\x90' | dd of=OrloSupport.exe bs=1 seek=$((size / 4)) conv=notrunc status=none
if osslsigncode verify -CAfile ca.pem -in OrloSupport.exe >/dev/null 2>&1; then
  echo "FEHLER: verändertes Programm bestätigt"
  exit 1
fi
echo "ok"
