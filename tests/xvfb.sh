# shellcheck shell=bash
# start_xvfb FOLDER SCREEN: starts Xvfb on a free display of its own (SCREEN as 1024x768x24),
# keeping its files in FOLDER; sets xvfb_pid and exports DISPLAY once it accepts connections. On
# failure it says why and returns 1. The caller stops it (kill "$xvfb_pid").
start_xvfb() {
  local folder=$1 screen=$2
  # Xvfb writes the display's number once it accepts connections.
  exec 5>"$folder/display"
  Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp 2>"$folder/xvfb.log" &
  # shellcheck disable=SC2034  # for the caller, which stops it
  xvfb_pid=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
  if [ ! -s "$folder/display" ]; then
    echo "FAILED: Xvfb did not start: $(cat "$folder/xvfb.log")" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$folder/display")"
  export DISPLAY
  # On a busy machine the first clients can still be turned away for a moment: wait until one is
  # served (xprop, where installed).
  if command -v xprop >/dev/null; then
    for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "FAILED: Xvfb on $DISPLAY serves no client: $(cat "$folder/xvfb.log")" >&2
    return 1
  fi
}
