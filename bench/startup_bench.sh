#!/usr/bin/env bash
# How long talvor-ktr takes from its start until its window is on the screen (mapped on Xvfb),
# against a minimal Qt Widgets program (a window that is one push button) built here, on the same machine and in
# the same run, so that the machine's speed and load cancel out. Goal: within 1.2x of it. The time
# until each first paints its window is shown beside it.
# Usage: startup_bench.sh TALVOR-KTR [RUNS]
set -euo pipefail

program=$(realpath "$1")
runs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/startup-bench.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Qt's own smallest widgets program: one push button with a text, as its window.
cat >"$work/minimal.cpp" <<'CPP'
#include <QApplication>
#include <QPushButton>
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPushButton window("Hello world!");
  window.resize(478, 146);
  window.show();
  return QApplication::exec();
}
CPP
# Built as our programs are: optimised, with the same compiler and Qt.
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC -o "$work/minimal" "$work/minimal.cpp" $(pkg-config --cflags --libs Qt6Widgets)
g++ -std=c++20 -O2 -o "$work/map_timer" "$here/map_timer.cpp" -lxcb
g++ -std=c++20 -O2 -shared -fPIC -o "$work/first_paint.so" "$here/first_paint.cpp" -ldl

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME

# Prints the times until the program's window is mapped and first painted.
timed() { KTR_FIRST_PAINT_FILE="$work/painted" LD_PRELOAD="$work/first_paint.so" "$work/map_timer" "$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start of each to warm the disk cache, then the two in turn, so that a passing load falls on
# both alike.
timed "$work/minimal" >/dev/null
timed "$program" >/dev/null
: >"$work/minimal.times"
: >"$work/program.times"
for _ in $(seq "$runs"); do
  timed "$work/minimal" >>"$work/minimal.times"
  timed "$program" >>"$work/program.times"
done
minimal=$(cut -d' ' -f1 "$work/minimal.times" | median)
ours=$(cut -d' ' -f1 "$work/program.times" | median)
ratio=$(awk -v a="$ours" -v b="$minimal" 'BEGIN { printf "%.2f", a / b }')
minimal_painted=$(cut -d' ' -f2 "$work/minimal.times" | median)
ours_painted=$(cut -d' ' -f2 "$work/program.times" | median)
painted_ratio=$(awk -v a="$ours_painted" -v b="$minimal_painted" 'BEGIN { printf "%.2f", a / b }')
echo "start until the window is mapped, median of $runs: $(basename "$program") ${ours} ms," \
  "minimal Qt Widgets program ${minimal} ms: ${ratio}x (goal: within 1.2x)"
echo "start until the window is first painted: $(basename "$program") ${ours_painted} ms," \
  "minimal Qt Widgets program ${minimal_painted} ms: ${painted_ratio}x"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }' || {
  echo "startup_bench: slower than 1.2x the minimal program" >&2
  exit 1
}
