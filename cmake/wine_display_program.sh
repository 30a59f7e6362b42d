#!/usr/bin/env bash
# Runs one Windows program under Wine on a display of its own (Xvfb) with
# Wine's X11 driver: wine_display_program.sh <loader> <program> [args...].
# The input tests need it: Wine's null display driver, which the other test
# runs use, delivers no input. Like cmake/wine_program.sh, it works in a copy
# of WINE_TEMPLATE_PREFIX when that is set, with that prefix's null driver
# taken out.
#
# wine_display_program.sh <loader> --driver <Linux program> [args...] runs a
# Linux program there instead, with the same display and prefix: it starts
# the Windows programs it operates itself (the end-to-end run under Wine).
# Exits 77 (skipped) when that program has not been built.
set -u
loader=$1
shift
command=("$loader" "$@")
if [ "${1:-}" = --driver ]; then
  if [ ! -x "${2:-}" ]; then
    echo "SKIPPED: the Linux build's ${2:-driver} is not there (./run build makes it)"
    exit 77
  fi
  command=("${@:2}")
fi
if ! command -v xvfb-run >/dev/null; then
  echo "wine_display_program: xvfb-run is not installed (xvfb, xauth)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-display.XXXXXX") || exit 1
trap 'WINEPREFIX="$work/prefix" "$(dirname "$loader")/wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
if [ -n "${WINE_TEMPLATE_PREFIX:-}" ]; then
  cp -a "$WINE_TEMPLATE_PREFIX" "$work/prefix" || exit 1
fi
export WINEPREFIX="$work/prefix"
# Pictures must not depend on the host's fonts: the families the interface
# names are mapped to fonts Debian ships, as the stand-in's fonts.conf does;
# WINE_LOG_PIXELS sets the screen's DPI.
{
  printf 'REGEDIT4\n\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n'
  printf '"Segoe UI"="Open Sans"\n"Segoe UI Light"="Open Sans Light"\n"Tahoma"="DejaVu Sans"\n\n'
  # No window manager runs on the test display: a window Wine leaves to one
  # waits two seconds for a state change that never comes each time it is
  # hidden or destroyed (about two seconds a test window). Wine places its
  # windows itself instead.
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n\n'
  if [ -n "${WINE_LOG_PIXELS:-}" ]; then
    printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n\n' "$WINE_LOG_PIXELS"
    printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\n'
    printf '"LogPixels"=dword:%08x\n\n' "$WINE_LOG_PIXELS"
  fi
} >"$work/display.reg"
# The screen the tests' pointer positions are made for.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  "$0" reg delete "HKCU\\Software\\Wine\\Drivers" /v Graphics /f >/dev/null 2>&1
  "$0" regedit /S "$1" >/dev/null 2>&1
  shift
  "$(dirname "$0")/wineserver" -w
  exec "$@"' "$loader" "Z:$work/display.reg" "${command[@]}"
