#!/bin/sh
# Runs one test program inside a network namespace of its own, with only
# its loopback up, so that it may serve fixed ports (the on-premises
# management server's 9877) without meeting anything else on the machine.
# The program's peers (started by the program) live in the same namespace;
# nothing leaves it.
#
# usage: netns_launcher.sh <program> [arguments...]
# The program sees NETNS_LAUNCHER_INSIDE=1 and HTTP_PEER_DIRECT_PORT=9877
# (the HTTP peer then also serves the direct cloud client's on-premises
# scenario on that port).
# Exit status: the program's; 77 when no namespace can be made (the reason
# is printed).
set -eu

if [ "${NETNS_LAUNCHER_INSIDE:-}" != 1 ]; then
  export NETNS_LAUNCHER_INSIDE=1
  flags=-rn
  if [ "$(id -u)" -eq 0 ]; then
    flags=--net
  fi
  if ! unshare $flags true 2>/dev/null; then
    echo "netns launcher: no network namespace can be made here (unshare $flags failed)" >&2
    exit 77
  fi
  exec unshare $flags "$0" "$@"
fi

if ! ip link set lo up; then
  echo "netns launcher: the namespace's loopback cannot be brought up" >&2
  exit 77
fi
export HTTP_PEER_DIRECT_PORT=9877
exec "$@"
