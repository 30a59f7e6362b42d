#!/bin/sh
# Runs one test program against the directory peer: a copy of the template
# (samba_template.sh) served by Samba's AD DC inside a network namespace of
# its own, where lo carries 10.77.0.1/32. AD's ports are fixed, so each
# program gets its own namespace and its own copy; nothing leaves it.
#
# usage: samba_launcher.sh <template folder> <program> [arguments...]
# A Windows program (<program> ends in .exe) runs under Wine inside the same
# namespace, in a Wine prefix made there for it (its wineserver, which makes
# the program's sockets, must live in the namespace too), with the
# namespace's /etc/resolv.conf naming the controller's DNS server so that
# Wine's own locator asks it. WINELOADER names the loader (default wine64).
# The program finds the peer through the environment:
#   DIRECTORY_PEER_HOST      10.77.0.1 (dc1.example.test)
#   DIRECTORY_PEER_DOMAIN    example.test
#   DIRECTORY_PEER_CA        the PEM file of the CA that issued the controller's certificate
#   DIRECTORY_PEER_PASSWORD_FILE  the Administrator's password (a file, never a command line)
#   DIRECTORY_PEER_STARTUP_MS     how long the controller took to answer its RootDSE
#   DIRECTORY_PEER_DESCRIPTORS    "DN<TAB>SDDL" lines: descriptors as Samba itself writes them
# Exit status: the program's; 77 when the peer could not be started (the
# reason is printed).
set -eu

if [ "${DIRECTORY_PEER_INSIDE:-}" != 1 ]; then
  export DIRECTORY_PEER_INSIDE=1
  # A network and a mount namespace of our own, or the test is skipped.
  flags=-rnm
  if [ "$(id -u)" -eq 0 ]; then
    flags="--net --mount"
  fi
  if ! unshare $flags true 2>/dev/null; then
    echo "directory peer: no network namespace can be made here (unshare $flags failed)" >&2
    exit 77
  fi
  exec unshare $flags "$0" "$@"
fi

template=$1
shift
if [ ! -f "$template/etc/smb.conf" ]; then
  echo "directory peer: no template at $template" >&2
  exit 77
fi

if ! ip link set lo up || ! ip addr add 10.77.0.1/32 dev lo; then
  echo "directory peer: the namespace's loopback cannot carry 10.77.0.1" >&2
  exit 77
fi

copy=$(mktemp -d /tmp/directory_peer.XXXXXX)
pid=
wine=
cleanup() {
  if [ -n "$wine" ]; then
    WINEPREFIX="$copy/wineprefix" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$copy"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

cp -a "$template/." "$copy/"
sed -i "s|$template|$copy|g" "$copy/etc/smb.conf"
# The PID file and the local RPC sockets default to /run/samba, which every
# controller on this machine would share: two test programs at once (ctest
# -j, other build trees) would then refuse to start. Each copy keeps its own.
mkdir -p "$copy/run/ncalrpc"
sed -i "/^\[global\]/a\\
\tpid directory = $copy/run\\
\tncalrpc dir = $copy/run/ncalrpc" "$copy/etc/smb.conf"

start=$(date +%s%N)
samba -F --no-process-group -M single -s "$copy/etc/smb.conf" >"$copy/samba.out" 2>&1 &
pid=$!

# Ready when the RootDSE answers an anonymous base search on 389.
if ! /usr/bin/python3 - <<'EOF'
import socket, sys, time
request = bytes.fromhex("3025020101632004000a01000a0100020100020100010100870b6f626a656374436c6173733000")
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        with socket.create_connection(("10.77.0.1", 389), timeout=2) as s:
            s.sendall(request)
            reply = s.recv(65536)
            if len(reply) > 2 and b"defaultNamingContext" in reply:
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.05)
sys.exit(1)
EOF
then
  echo "directory peer: the controller did not answer its RootDSE within 60 s" >&2
  tail -20 "$copy/samba.out" >&2 || true
  exit 77
fi
ready=$(date +%s%N)

export DIRECTORY_PEER_HOST=10.77.0.1
export DIRECTORY_PEER_DOMAIN=example.test
export DIRECTORY_PEER_CA="$copy/tls/ca.pem"
export DIRECTORY_PEER_PASSWORD_FILE="$copy/admin.pass"
export DIRECTORY_PEER_DESCRIPTORS="$copy/descriptors.txt"
export DIRECTORY_PEER_STARTUP_MS=$(( (ready - start) / 1000000 ))
echo "directory peer: controller ready in ${DIRECTORY_PEER_STARTUP_MS} ms"

case "$1" in
  *.exe)
    wine=${WINELOADER:-/usr/lib/wine/wine64}
    if [ ! -x "$wine" ]; then
      echo "directory peer: no Wine loader at $wine" >&2
      exit 77
    fi
    printf 'nameserver 10.77.0.1\nsearch example.test\n' > "$copy/resolv.conf"
    mount --bind "$copy/resolv.conf" /etc/resolv.conf 2>/dev/null ||
      echo "directory peer: /etc/resolv.conf stays the machine's (no bind mount); Wine's locator cannot ask the controller"
    export WINEPREFIX="$copy/wineprefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64 WINELOADER="$wine"
    unset DISPLAY
    "$wine" wineboot -i >/dev/null 2>&1 || true
    # The program reads the files named above through Wine's Z: drive.
    set -- "$wine" "$@"
    ;;
esac

status=0
"$@" || status=$?
exit $status
