#!/usr/bin/env bash
# Runs a Windows program under wine on a virtual X display of its own, for tests that need windows.
# The wine server's desktop keeps the display of the program that started it, so an idle server
# is waited out first and stopped afterwards (the test runs alone, RUN_SERIAL).
# Usage: with-xvfb.sh WINE-PREFIX WINE-RUN... -- PROGRAM.EXE [ARGUMENT...]
set -u
export WINEPREFIX=$1
shift
wine_run=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  wine_run+=("$1")
  shift
done
shift

if ! command -v Xvfb >/dev/null; then
  echo "SKIPPED: Xvfb is missing (scripts/install-windows-deps.sh --test installs it)"
  exit 77
fi
work=$(mktemp -d /tmp/with-xvfb.XXXXXX)
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../xvfb.sh"
start_xvfb "$work" 1024x768x24 || exit 1
timeout 60 wineserver -w 2>/dev/null
timeout 120 "${wine_run[@]}" "$@"
