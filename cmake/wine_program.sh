#!/usr/bin/env bash
# Runs one Windows program under Wine: wine_program.sh <loader> <program> [args...]
# (the test programs' emulator, see cmake/mingw-w64.cmake).
#
# With WINE_TEMPLATE_PREFIX naming a prepared prefix (./run test-windows sets
# it), the program runs in a copy of its own, with its own wineserver: test
# programs then run side by side without seeing each other's registry or
# files. Without it, the caller's WINEPREFIX is used as it is.
set -u
loader=$1
shift
if [ -z "${WINE_TEMPLATE_PREFIX:-}" ]; then
  exec "$loader" "$@"
fi
work=$(mktemp -d "$(dirname "$WINE_TEMPLATE_PREFIX")/run.XXXXXX") || exit 1
trap 'WINEPREFIX="$work/prefix" "$(dirname "$loader")/wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
cp -a "$WINE_TEMPLATE_PREFIX" "$work/prefix" || exit 1
export WINEPREFIX="$work/prefix"
"$loader" "$@"
