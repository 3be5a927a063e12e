#!/usr/bin/env bash
# Runs a command on a virtual X display (Xvfb) of its own, under the openbox window manager, as a
# desktop would: frames, title bars and placement are the window manager's.
# Usage: with-openbox.sh COMMAND [ARGUMENT...]; exit status 77 (skipped) when a tool is missing.
set -u

for tool in Xvfb openbox xprop xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/with-openbox.XXXXXX)
xvfb_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
start_xvfb "$work" 1024x768x24 || exit 1

# The window manager is ready once it has announced itself on the root window. On a busy machine
# it can be turned away by a display that has only just started serving: it is tried again.
for attempt in 1 2 3; do
  HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break 2
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "openbox, attempt $attempt: $(cat "$work/openbox.log")" >&2
  kill "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  wm_pid=""
  sleep 0.5
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "FAILED: openbox did not start: $(cat "$work/openbox.log")" >&2
  exit 1
fi

"$@"
