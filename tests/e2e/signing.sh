#!/usr/bin/env bash
# Authenticode signing as scripts/build --sign does it (through scripts/sign), with a throwaway
# CA and code-signing certificate made here: the signature verifies against that CA with
# osslsigncode and with sbverify, every byte of the signed file is hashed by both, one flipped
# byte of the payload bundle breaks it, signing twice gives the same bytes, a throwaway RFC 3161
# server countersigns through --timestamp, the signed installer installs end to end, and a
# failure is one line, a non-zero exit and no file at the signed path. Also scripts/build's
# refusals that come before any build.
# usage: signing.sh COMPLETE_INSTALL_TEST_EXE   (environment as for every test)
set -euo pipefail
complete_test=$1
scripts=${WAVELO_SOURCE_DIR:?}/scripts
unsigned=${WAVELO_SETUP_EXE:?}
export WINEPREFIX=${WAVELO_WINE_PREFIX:?} WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
tsa_pid=
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}

# A CA, and a code-signing certificate it issued, with its key in a .pfx under a password.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Wavelo Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Korvel Technology Test/O=Korvel Technology" \
  -keyout signer.key -out signer.csr 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -days 2 -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile signer.ext \
  -out signer.pem 2>/dev/null
export WAVELO_SIGN_PASSWORD='test pass'
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem -passout env:WAVELO_SIGN_PASSWORD \
  -out signer.pfx
SOURCE_DATE_EPOCH=$(date +%s)
export SOURCE_DATE_EPOCH

# Signed twice: the same bytes.
mkdir first second
"$scripts/sign" signer.pfx "$unsigned" first/wavelo-setup.exe
"$scripts/sign" signer.pfx "$unsigned" second/wavelo-setup.exe
cmp -s first/wavelo-setup.exe second/wavelo-setup.exe || fail "two signatures of the same program differ"
echo "signed: $(stat -c %s "$unsigned") bytes unsigned, $(stat -c %s first/wavelo-setup.exe) signed"

osslsigncode verify -CAfile ca.pem -in first/wavelo-setup.exe >verify.txt 2>&1 ||
  { cat verify.txt; fail "the signature does not verify against the test CA"; }
signing_time="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M:%S %Y') GMT"
for expected in "Signature verification: ok" "Message digest algorithm  : SHA256" \
                "Text description: Wavelo Setup" "Signing time: $signing_time"; do
  grep -qF "$expected" verify.txt || { cat verify.txt; fail "verification does not show \"$expected\""; }
done

# A second verifier: sbverify hashes the image section by section, as Authenticode is
# described, where osslsigncode hashes the file whole. They agree only when no byte of the file
# lies outside the headers, the sections and the certificate table, which pe_test checks.
sbverify --cert ca.pem first/wavelo-setup.exe >sbverify.txt 2>&1 ||
  { cat sbverify.txt; fail "sbverify does not verify the signature against the test CA"; }
WAVELO_SETUP_EXE=$work/first/wavelo-setup.exe "${WAVELO_HOST_TOOLS:?}/pe_test" \
  --test-case='no file byte lies outside*' >layout.txt 2>&1 ||
  { cat layout.txt; fail "bytes of the signed program lie outside its headers, sections and certificate table"; }
echo "verified by osslsigncode and by sbverify"

# One flipped bit in the middle of the payload bundle.
python3 - first/wavelo-setup.exe flipped.exe "${WAVELO_PAYLOAD_BUNDLE:?}" <<'PY'
import sys
exe = bytearray(open(sys.argv[1], "rb").read())
bundle = open(sys.argv[3], "rb").read()
at = exe.find(bundle)
assert at > 0 and exe.find(bundle, at + 1) < 0, "the bundle is not in the program once"
exe[at + len(bundle) // 2] ^= 0x01
open(sys.argv[2], "wb").write(exe)
PY
if osslsigncode verify -CAfile ca.pem -in flipped.exe >flipped.txt 2>&1; then
  fail "a program with a flipped bundle byte still verifies"
fi
grep -q MISMATCH flipped.txt || { cat flipped.txt; fail "no digest mismatch reported for the flipped byte"; }
if sbverify --cert ca.pem flipped.exe >flipped.txt 2>&1; then
  fail "sbverify still verifies a program with a flipped bundle byte"
fi

# A time-stamping authority certified by the same CA, answering RFC 3161 queries over HTTP on a
# free local port (openssl ts makes each reply).
openssl req -newkey rsa:2048 -nodes -subj "/CN=Wavelo Test TSA" -keyout tsa.key -out tsa.csr 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=critical,timeStamping >tsa.ext
openssl x509 -req -days 2 -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile tsa.ext -out tsa.pem 2>/dev/null
echo 01 >tsa.serial
printf '%s\n' '[ tsa ]' 'default_tsa = server' '[ server ]' "serial = $work/tsa.serial" "signer_cert = $work/tsa.pem" \
  "certs = $work/ca.pem" "signer_key = $work/tsa.key" 'signer_digest = sha256' 'default_policy = 1.2.3.4.1' \
  'digests = sha256' 'ess_cert_id_alg = sha256' >tsa.cnf
# exec: the coprocess's id is the server's own, for the clean-up to end it.
coproc TSA {
  exec python3 - tsa.cnf 2>tsa.log <<'PY'
import http.server, subprocess, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
tsa_pid=$TSA_PID
read -r -t 60 port <&"${TSA[0]}" || fail "the time-stamping authority did not start"
"$scripts/sign" --timestamp "http://127.0.0.1:$port/" signer.pfx "$unsigned" stamped.exe
osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in stamped.exe >stamped.txt 2>&1 ||
  { cat stamped.txt; fail "the countersigned program does not verify"; }
grep -qF "Timestamp Server Signature verification: ok" stamped.txt ||
  { cat stamped.txt; fail "no verified countersignature"; }
echo "countersigned by the test authority: $(grep -m1 'Timestamp time:' stamped.txt | sed 's/^[[:space:]]*//')"

# The signed installer, installed end to end with the driver.
WAVELO_SETUP_EXE=$work/first/wavelo-setup.exe wine "$complete_test" </dev/null

# Failures: one line naming the cause, a non-zero exit, and no file at the signed path, not even
# the one that stood there before.
expect_failure() {  # what, expected text, command...
  local what=$1 expected=$2
  shift 2
  echo stale >out.exe
  if "$@" >/dev/null 2>errors.txt; then fail "$what: succeeded"; fi
  [ "$(wc -l <errors.txt)" -eq 1 ] || { cat errors.txt; fail "$what: not one line"; }
  grep -qF "$expected" errors.txt || { cat errors.txt; fail "$what: not \"$expected\""; }
  [ ! -e out.exe ] || fail "$what: a file is left at the signed path"
  [ -z "$(find . -maxdepth 1 -name '.signing.*')" ] || fail "$what: a temporary folder is left"
  echo "$what: $(cat errors.txt)"
}
expect_failure "a wrong password" "(Wrong password?)" \
  env WAVELO_SIGN_PASSWORD=wrong "$scripts/sign" signer.pfx "$unsigned" out.exe
expect_failure "a missing file" "cannot read the certificate file missing.pfx" \
  "$scripts/sign" missing.pfx "$unsigned" out.exe
expect_failure "a file that is no PKCS#12" "Failed to extract PKCS#12 data: ca.pem" \
  "$scripts/sign" ca.pem "$unsigned" out.exe
expect_failure "an unreachable timestamp server" "http://127.0.0.1:1/" \
  "$scripts/sign" --timestamp http://127.0.0.1:1/ signer.pfx "$unsigned" out.exe

# scripts/build refuses before building anything (a build directory of its own here).
build=$work/build
mkdir "$build"
echo stale >"$build/wavelo-setup.exe"
expect_build_refusal() {  # expected exit code, expected text, arguments...
  local code=$1 expected=$2 status=0
  shift 2
  WAVELO_BUILD=$build "$scripts/build" "$@" >/dev/null 2>errors.txt || status=$?
  [ "$status" -eq "$code" ] || { cat errors.txt; fail "scripts/build $*: exit $status, not $code"; }
  [ "$(wc -l <errors.txt)" -eq 1 ] && grep -qF "$expected" errors.txt ||
    { cat errors.txt; fail "scripts/build $*: not one line with \"$expected\""; }
  [ ! -e "$build/host" ] && [ ! -e "$build/win" ] || fail "scripts/build $*: a build was started"
  echo "scripts/build $*: $(cat errors.txt)"
}
for version in 1.2.3 1.2.3.4.5 01.2.3.4 1.2.3.65536 1.2.3.x " 1.2.3.4"; do
  expect_build_refusal 2 "version '$version' (--version) is not A.B.C.D" --version "$version"
done
expect_build_refusal 2 "usage: scripts/build" --timestamp http://127.0.0.1:1/
expect_build_refusal 1 "cannot read the certificate file missing.pfx" --sign missing.pfx
[ ! -e "$build/wavelo-setup.exe" ] || fail "a failed signed build left a program at build/wavelo-setup.exe"
