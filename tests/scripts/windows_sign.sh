#!/usr/bin/env bash
# scripts/windows-sign with a throwaway certificate on a small Windows
# program: signed, it verifies against that certificate; a wrong password
# or a file that is not a program fails and leaves the file as it was;
# without a certificate nothing is touched.
#   windows_sign.sh SOURCE_DIR
set -euo pipefail
src=$1
for tool in osslsigncode openssl x86_64-w64-mingw32-gcc; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/fwtool-sign-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -keyout key.pem -out cert.pem -days 2 -nodes \
  -subj "/CN=fwtool throwaway signer" 2>/dev/null
echo throwaway >pass
openssl pkcs12 -export -out cert.pfx -inkey key.pem -in cert.pem -passout file:pass
printf 'int main(void) { return 0; }\n' >p.c
x86_64-w64-mingw32-gcc -o p.exe p.c
cp p.exe unsigned.exe

# No certificate: nothing changes.
"$src/scripts/windows-sign" p.exe
cmp -s p.exe unsigned.exe || fail "p.exe changed without a certificate"

FWTOOL_SIGN_CERT=cert.pfx FWTOOL_SIGN_PASSWORD_FILE=pass "$src/scripts/windows-sign" p.exe 2>sign.log ||
  fail "signing failed: $(cat sign.log)"
osslsigncode verify -in p.exe -CAfile cert.pem >verify.log 2>&1 || fail "no valid signature: $(cat verify.log)"
grep -q "Subject: /CN=fwtool throwaway signer" verify.log || fail "the signer is not named: $(cat verify.log)"
cmp -s p.exe unsigned.exe && fail "p.exe is unchanged after signing"

echo wrong >wrong
cp unsigned.exe q.exe
if FWTOOL_SIGN_CERT=cert.pfx FWTOOL_SIGN_PASSWORD_FILE=wrong "$src/scripts/windows-sign" q.exe 2>/dev/null; then
  fail "a wrong password signed"
fi
cmp -s q.exe unsigned.exe || fail "a failed signing changed q.exe"
printf 'not a program\n' >notes.txt
cp notes.txt kept.txt
if FWTOOL_SIGN_CERT=cert.pfx FWTOOL_SIGN_PASSWORD_FILE=pass "$src/scripts/windows-sign" notes.txt 2>/dev/null; then
  fail "a text file was signed"
fi
cmp -s notes.txt kept.txt || fail "a failed signing changed notes.txt"
ls ./*.signed* >/dev/null 2>&1 && fail "left behind: $(ls ./*.signed*)"
echo "ok   windows-sign"
