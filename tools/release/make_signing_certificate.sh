#!/bin/sh
# A code-signing certificate for builds that are not given a real one:
#   make_signing_certificate.sh <folder> <maker name>
# writes <folder>/root.pem (a CA of this build tree only), <folder>/signer.pem
# and <folder>/signer.key (a code-signing leaf whose common and organization
# name are the maker's, so that signatures name the maker as publisher). A
# machine that is to trust what this build signs gets root.pem in its "ROOT"
# store. Valid for ten years: a build tree outlives a test run.
set -eu
folder=$1
maker=$2
mkdir -p "$folder"
work=$(mktemp -d "$folder/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT
subject_of() { printf '/CN=%s/O=%s' "$1" "$1"; }
openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650 -keyout "$work/root.key" -out "$work/root.pem" \
  -subj "$(subject_of "$maker Build Root")" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" \
  -subj "$(subject_of "$maker")" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -CAcreateserial \
  -days 3650 -sha256 -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
# The leaf's key never leaves the build tree's folder; the root's is dropped.
chmod 600 "$work/signer.key"
mv "$work/signer.key" "$folder/signer.key"
mv "$work/signer.pem" "$folder/signer.pem"
mv "$work/root.pem" "$folder/root.pem"
