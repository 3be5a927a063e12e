#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, in a wine prefix of the build tree's own.
# The prefix is made on first use, once, however many tests start at the same time.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail

export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# Command lines and file names pass between Linux and wine as UTF-8. The locale also gives wine its
# code pages: C.UTF-8 the Western ones (ANSI 1252), KTR_WINE_LOCALE=ru_RU.UTF-8 the Russian (1251).
# A locale the system lacks is made beside the prefix, since wine takes only one the C library has.
export LC_ALL=${KTR_WINE_LOCALE:-C.UTF-8}
if [ "$LC_ALL" != C.UTF-8 ]; then
  export LOCPATH=$WINEPREFIX.locales
  if [ ! -d "$LOCPATH/$LC_ALL" ]; then
    mkdir -p "$LOCPATH"
    localedef -i "${LC_ALL%%.*}" -f UTF-8 "$LOCPATH/$LC_ALL" >/dev/null 2>&1 || true
  fi
fi
# No offer to install Mono or Gecko when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-run.sh: making the wine prefix $WINEPREFIX" >&2
    wineboot --init </dev/null >/dev/null 2>&1 9>&-
    wineserver --wait
  fi
  # One wine server for a whole test run: left to itself it stops seconds after its last program,
  # and a program that starts just then fails to connect ("Connection reset by peer"). Its start
  # fails when one is running already, which is just as good. A new server's system processes
  # are started here, away from the test's output: started by the test's program they would
  # inherit its output and keep ctest waiting for as long as the server lives.
  # Neither may keep the lock, which they would hold for the server's life.
  if wineserver --persistent=30 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec wine "$@"
