#!/usr/bin/env bash
# Runs the Linux build's x_input_tests against Windows programs under Wine,
# on a display of their own (Xvfb) with Wine's X11 driver:
# wine_x_input_program.sh <loader> <x_input_tests> <window_probe.exe> <window_lister.exe>
#                         <widget_probe.exe>.
# The test starts a probe with the loader, reads its windows (and the widget
# probe's drawn widgets) with the lister, and operates it through XTEST. Like cmake/wine_display_program.sh,
# it works in a copy of WINE_TEMPLATE_PREFIX when that is set, with that
# prefix's null driver taken out. Exits 77 (skipped) without the Linux build.
set -u
loader=$1 tests=$2 probe=$3 lister=$4 widget_probe=$5
if [ ! -x "$tests" ]; then
  echo "SKIPPED: the Linux build's $tests is not there (./run build makes it)"
  exit 77
fi
if ! command -v xvfb-run >/dev/null; then
  echo "wine_x_input_program: xvfb-run is not installed (xvfb, xauth)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-x-input.XXXXXX") || exit 1
trap 'WINEPREFIX="$work/prefix" "$(dirname "$loader")/wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
if [ -n "${WINE_TEMPLATE_PREFIX:-}" ]; then
  cp -a "$WINE_TEMPLATE_PREFIX" "$work/prefix" || exit 1
fi
export WINEPREFIX="$work/prefix" TMPDIR="$work"
export X_INPUT_WINE_LOADER="$loader" X_INPUT_WINE_PROBE="$probe" X_INPUT_WINE_LISTER="$lister"
export X_INPUT_WINE_WIDGET_PROBE="$widget_probe"
# Only the tests that operate the probes: the others are the Linux run's.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  "$0" reg delete "HKCU\\Software\\Wine\\Drivers" /v Graphics /f >/dev/null 2>&1
  "$(dirname "$0")/wineserver" -w
  exec "$1" --gtest_filter="OperatedProbeTest.*:OperatedWidgetProbeTest.*"' "$loader" "$tests"
