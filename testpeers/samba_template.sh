#!/bin/sh
# Provisions the directory peer's template once per build: an AD domain
# EXAMPLE.TEST whose only controller dc1 listens on 10.77.0.1, an address that
# exists only inside the test's own network namespace (samba_launcher.sh
# brings it up there), with LDAPS under a test CA of its own and the
# fixtures the directory tests read.
#
# usage: samba_template.sh <template folder> <fixtures.py>
# Leaves in the folder: etc/smb.conf (with the folder's path in it, which the
# launcher rewrites for each copy), private/, state/, tls/ca.pem, and
# admin.pass (a random password made here, readable by its owner only).
set -eu
target=$1
fixtures=$2
start=$(date +%s%N)

rm -rf "$target"
mkdir -p "$target/tls"
umask 077

# The controller's certificate: named dc1.example.test and 10.77.0.1, issued
# by a CA made for this template only.
cd "$target/tls"
openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 3650 -keyout ca.key -out ca.pem \
  -subj "/CN=Directory Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout key.pem -out dc.csr -subj "/CN=dc1.example.test" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:dc1.example.test,DNS:example.test,IP:10.77.0.1\n' > dc.ext
openssl x509 -req -in dc.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
  -extfile dc.ext -out cert.pem 2>/dev/null
rm -f ca.key dc.csr dc.ext ca.srl
chmod 644 ca.pem
cd - >/dev/null

# A password of this template alone; the tests read it from the file.
pass="Aa1-$(openssl rand -hex 12)"
printf '%s' "$pass" > "$target/admin.pass"

samba-tool domain provision --targetdir="$target" --realm=EXAMPLE.TEST --domain=EXAMPLE \
  --server-role=dc --dns-backend=SAMBA_INTERNAL --host-name=dc1 --host-ip=10.77.0.1 \
  --adminpass="$pass" --use-rfc2307 \
  --option="interfaces=10.77.0.1" --option="bind interfaces only=yes" \
  --option="server services = ldap cldap kdc dns" \
  --option="dsdb:schema update allowed = true" --option="ldb:nosync = true" \
  --option="tls enabled = yes" --option="tls keyfile = $target/tls/key.pem" \
  --option="tls certfile = $target/tls/cert.pem" --option="tls cafile = $target/tls/ca.pem" \
  --option="dns forwarder = 127.0.0.9" --option="log file = $target/log.%m" \
  >"$target/provision.log" 2>&1 || { cat "$target/provision.log" >&2; exit 1; }
provisioned=$(date +%s%N)

/usr/bin/python3 "$fixtures" "$target" >"$target/fixtures.log" 2>&1 || { cat "$target/fixtures.log" >&2; exit 1; }
done=$(date +%s%N)

echo "provisioned in $(( (provisioned - start) / 1000000 )) ms, fixtures in $(( (done - provisioned) / 1000000 )) ms" \
  > "$target/timing.txt"
cat "$target/timing.txt"
