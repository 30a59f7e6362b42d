#!/usr/bin/env bash
# A quiet installation end to end on a fresh simulated machine, with the
# program exactly as the build made it:
#   tools/demo/demo.sh <build folder>
# Makes a Windows Server 2019 x64 with the Hyper-V role, an administrator and a
# local user "backup-svc", trusts the server's CA and the root of the build's
# code-signing certificate, serves the build's release (the files the build
# laid out for its download server) from a loopback HTTPS server, points the
# installer's debug value "WebInstallationFiles" at that server (the only
# thing redirected), runs the program in place
#   vexa-installer --quiet --report-file=C:\report.txt --registration=skip
#     --agent-account=custom --agent-account-login=.\backup-svc
#     --agent-account-password=<secret>
# and shows what it left. Checks beforehand that the archive the program
# carries is byte for byte the build's, that the server hands out exactly the
# files the program's digest list names (with those digests) besides the
# signed packages, and that each package's signature verifies. Fails when any
# expected trace is missing. The work folder (machine root included) is kept
# and its path printed, unless DEMO_REMOVE_WORK=1 (the test suite's run) and
# the demonstration succeeded.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
program=$build/src/app/vexa-installer
archive=$build/resource_archive/resources.zip
served=$build/release/served
signing_root=$build/code-signing/root.pem
for needed in "$program" "$build/tools/demo/vexa_demo_machine" "$archive" "$served/resource.xml" "$signing_root"; do
  [ -e "$needed" ] || { echo "demo: missing $needed (build first)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vexa-demo.XXXXXX)
root=$work/machine
mkdir -p "$root" "$work/certs"
secret="Demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')-\"quoted\" pass"
failures=0
fail() { echo "DEMO CHECK FAILED: $*" >&2; failures=$((failures + 1)); }
section() { printf '\n== %s\n' "$*"; }

# The server's certificate, issued for 127.0.0.1 by a CA of the demonstration.
(
  cd "$work/certs"
  curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  openssl req -x509 $curve -days 3 -keyout ca.key -out ca.pem -subj "/CN=Demo Server Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' > server.ext
  openssl req $curve -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 -sha256 \
    -extfile server.ext -out server.pem 2>/dev/null
)


section "The program as built: $program"
# The archive is the last thing in the Linux program's file.
archive_size=$(stat -c %s "$archive")
if tail -c "$archive_size" "$program" | cmp -s - "$archive"; then
  echo "carries the build's archive ($archive_size bytes) byte for byte"
else
  fail "the program's archive is not the build's $archive"
fi
# Only a PE image carries an Authenticode signature: the Linux program has
# none, the Windows build's program is signed and verified by the build.
echo "signature: none (a Linux program; the Windows program is signed by the build)"

section "The release's server files: $served"
unzip -p "$archive" installation-files.sha256 > "$work/installation-files.sha256"
(cd "$served" && sha256sum --quiet -c "$work/installation-files.sha256") || fail "a served file differs from its digest"
for file in "$served"/*; do
  name=$(basename "$file")
  case "${name,,}" in
    *.msi|*.cab|*.exe)
      if osslsigncode verify -CAfile "$signing_root" -in "$file" >/dev/null 2>&1; then
        echo "$name: signature verifies"
      else
        fail "the signature of $name does not verify"
      fi ;;
    *)
      if grep -q "  $name\$" "$work/installation-files.sha256"; then
        echo "$name: listed with its digest"
      else
        fail "$name is served but not in the program's digest list"
      fi ;;
  esac
done
while read -r _ name; do
  [ -f "$served/$name" ] || fail "the digest list names $name, which the server lacks"
done < "$work/installation-files.sha256"

coproc PEER { exec python3 testpeers/http_peer.py --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --other-cert "$work/certs/server.pem" --other-key "$work/certs/server.key" --files "$served" 2>"$work/peer.log"; }
peer_pid=$PEER_PID
trap 'kill "$peer_pid" 2>/dev/null || true' EXIT
read -r -t 15 ready <&"${PEER[0]}" || { echo "demo: the download server did not start" >&2; exit 1; }
port=$(sed -n 's/.* https=\([0-9]*\).*/\1/p' <<<"$ready")
url="https://127.0.0.1:$port/serve/-"

export WINSIM_ROOT=$root
"$build/tools/demo/vexa_demo_machine" "$work/certs/ca.pem" "$url" "$secret" "$signing_root" >/dev/null

section "Machine root: $root"
echo "Download server: $url"
section "Running: vexa-installer --quiet --report-file=C:\\report.txt --registration=skip --agent-account=custom --agent-account-login=.\\backup-svc --agent-account-password=*****"
start=$(date +%s%N)
set +e
WINSIM_DEBUG_STDERR=${WINSIM_DEBUG_STDERR:-0} "$program" --quiet '--report-file=C:\report.txt' \
  --registration=skip --agent-account=custom '--agent-account-login=.\backup-svc' \
  "--agent-account-password=$secret" >"$work/stdout.txt" 2>"$work/stderr.txt"
status=$?
set -e
end=$(date +%s%N)
echo "Exit status $status after $(( (end - start) / 1000000 )) ms"
sed -n '1,20p' "$work/stdout.txt" "$work/stderr.txt"

section "Exit code recorded in the machine root"
code_file=$(ls -t "$root"/exit-codes/* 2>/dev/null | head -1 || true)
if [ -n "$code_file" ]; then
  code=$(cat "$code_file"); echo "$code"
  [ "$code" = 0 ] || fail "the recorded exit code is $code, not 0"
else
  fail "no exit code was recorded"
fi

section "Report file C:\\report.txt"
report=$(find "$root/drive_c" -maxdepth 1 -iname report.txt | head -1)
if [ -n "$report" ]; then
  tail -n 5 "$report"
  tail -n 1 "$report" | tr -d '\r' | grep -q '^\[Result\] Success \[Code\] 0 ' || fail "the report file does not end with success"
else
  fail "no report file"
fi

section "bootstrapper.log"
log=$(find "$root" -iname bootstrapper.log | head -1)
if [ -n "$log" ]; then
  echo "($log)"
  grep -m 5 -n "Command line parameters\|Operation '" "$log" || true
  grep -q "Command line parameters" "$log" || fail "the log has no banner"
  grep -m 5 -n '\*\*\*\*\*' "$log" || fail "the log shows no masked value"
else
  fail "no bootstrapper.log"
fi

section "Installed products"
if [ -f "$root/msi/products.txt" ]; then
  grep -E '^(product|feature)' "$root/msi/products.txt" | tr '\t' ' ' | cut -c1-160
  grep -q "^product" "$root/msi/products.txt" || fail "no product is installed"
else
  fail "no product is installed"
fi
section "Installed files"
find "$root/drive_c" -path '*Varonel/BackupClient*' -type f | sed "s|$root/||" | head -30
[ -n "$(find "$root/drive_c" -ipath '*varonel/backupclient*' -type f | head -1)" ] || fail "no installed file"

section "The secret in clear"
found=$(grep -rlF -- "$secret" "$root" "$work/stdout.txt" "$work/stderr.txt" 2>/dev/null \
  | grep -v -e '/logon-passwords$' || true)
if [ -n "$found" ]; then
  fail "the secret stands in clear in: $found"
else
  echo "nowhere in the logs, the report file, the debug output or the machine's files"
fi

if [ "$failures" -ne 0 ]; then
  echo "demo: $failures check(s) failed; work folder $work" >&2
  exit 1
fi
echo
echo "demo: a quiet installation completed; work folder $work"
if [ "${DEMO_REMOVE_WORK:-0}" = 1 ]; then
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
fi
