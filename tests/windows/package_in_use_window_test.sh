#!/usr/bin/env bash
# The installer run by a person while the window of the installation is open, under wine on a
# virtual X display (Xvfb), clicked with xdotool: after Install it names the open program and
# offers Retry and Cancel; Cancel ends it with status 3 and nothing changed; Retry once the window
# is closed finishes the update. window_probe.exe reads back what the installer shows. The prefix
# speaks English, so the Russian texts are not shown.
# Usage: package_in_use_window_test.sh, with the arguments package_lib.sh takes.
set -u

for program in Xvfb xdotool; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is missing (scripts/install-windows-deps.sh --test installs it)"
    exit 77
  fi
done

source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

xvfb_pid=""
cleanup() {
  [ -z "$writer" ] || kill "$writer"
  # This test runs alone, so the wine server is its own: it goes with the display.
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" 1024x768x24 || exit 1
# The wine server and its desktop belong to the display they started on; one that other tests
# left running, idle, without a display, is waited out.
timeout 60 wineserver -w 2>/dev/null

# report: window_probe's lines for the installer's window or message box on top.
report=""
probe_box() { report=$(timeout 30 "${wine_run[@]}" "$probe" box 2>/dev/null | tr -d '\r'); }
has_button() { probe_box && grep -qxF "button=$1" <<<"$report"; }
# until_shown BUTTON: waits until the window on top has BUTTON, its report then in $report.
until_shown() {
  local _
  for _ in $(seq 120); do
    has_button "$1" && return 0
    sleep 0.5
  done
  fail "no button '$1' shown; on top: $(tr '\n' ' ' <<<"$report")"
  return 1
}
# click BUTTON: clicks the button of that text in the window last reported.
click() {
  local centre
  centre=$(grep -A1 -xF "button=$1" <<<"$report" | sed -n 's/^button\.centre=//p' | head -n1)
  xdotool mousemove "${centre%,*}" "${centre#*,}" click 1
}
# press BUTTON UNTIL...: clicks BUTTON until the command UNTIL succeeds: a click that a window
# just shown has not yet taken is made again.
press() {
  local button=$1 _
  shift
  for _ in $(seq 60); do
    "$@" && return 0
    grep -qxF "button=$button" <<<"$report" && click "$button"
    sleep 0.5
    probe_box
  done
  fail "pressing '$button' had no effect; on top: $(tr '\n' ' ' <<<"$report")"
  return 1
}
setup_ended() { ! kill -0 "$setup_pid" 2>/dev/null; }

no_installation
build_older_setup
SETUP=older-setup.exe run_installer /S
[ "$status" -eq 0 ] || fail "installing 0.3 ended with status $status"
before=$(folder_state "$programs")
hold_program "$programs/talvor-ktr.exe"

# The box, as the probe escapes it: a backslash doubled, line ends written as \r\n.
in_use='The Talvor-KTR window is open (C:\\Program Files\\Talvor-KTR\\talvor-ktr.exe is in use).\r\n\r\nClose it and click Retry, or click Cancel to leave everything as it is.'

for answer in Cancel '&Retry'; do
  "${wine_run[@]}" "$setup" &
  setup_pid=$!
  until_shown '&Install' && press '&Install' has_button '&Retry'
  if grep -qxF 'button=&Retry' <<<"$report"; then
    grep -qxF "text=$in_use" <<<"$report" ||
      fail "the box says: $(grep '^text=' <<<"$report")"
    grep -qxF 'button=Cancel' <<<"$report" || fail "the box offers no Cancel"
  fi
  if [ "$answer" = Cancel ]; then
    press Cancel setup_ended
  else
    release_program
    press '&Retry' has_button '&Finish'
    # Not started at the end, so that the window does not hold the installation again.
    if grep -qxF "button=&Run Talvor-KTR $version" <<<"$report"; then
      click "&Run Talvor-KTR $version"
    else
      fail "the last page offers no '&Run Talvor-KTR $version'"
    fi
    press '&Finish' setup_ended
  fi
  if ! setup_ended; then
    fail "$answer: the installer is still open"
    kill "$setup_pid"
  fi
  wait "$setup_pid"
  status=$?
  case $answer in
    Cancel)
      [ "$status" -eq 3 ] || fail "Cancel: the installer ended with status $status, not 3"
      [ "$(folder_state "$programs")" = "$before" ] || fail "Cancel: the files changed"
      [ "$(registry_value DisplayVersion)" = 0.3 ] || fail "Cancel: the entry changed"
      ;;
    *)
      [ "$status" -eq 0 ] || fail "Retry: the installer ended with status $status"
      check_installation "$programs" "$version"
      ;;
  esac
done

run_uninstaller
[ "$status" -eq 0 ] || fail "uninstalling ended with status $status"
check_uninstalled "$programs"

passed "Windows installer, the window open, clicked through: all checks passed"
