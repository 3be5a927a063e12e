#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, in a wine prefix of the build tree's own.
# The prefix is made on first use, once, however many tests start at the same time.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail

export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# Command lines and file names pass between Linux and wine as UTF-8.
export LC_ALL=C.UTF-8
# No offer to install Mono or Gecko when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: making the wine prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# One wine server for a whole test run: left to itself it stops seconds after its last program,
# and a program that starts just then fails to connect ("Connection reset by peer"). A server is
# already running if this start fails, which is just as good.
wineserver --persistent=30 2>/dev/null || true

exec wine "$@"
