# shellcheck shell=bash
# What the shell tests share, sourced once their arguments are read: a scratch folder $work that is
# the current folder and is removed on exit, a count of failures, a check of one run's exit status
# and output byte for byte, and the test's end.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect NAME EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR -- program and arguments...
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$@" >"$work/run.out" 2>"$work/run.err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  printf '%s' "$out" | cmp -s - "$work/run.out" ||
    fail "$name: standard output: $(cat "$work/run.out")"
  printf '%s' "$err" | cmp -s - "$work/run.err" ||
    fail "$name: standard error: $(cat "$work/run.err")"
}

# need_linux_ktr PATH: the Linux build's ktr, which a Windows test compares ktr.exe with, is there.
need_linux_ktr() {
  [ -x "$1" ] && return
  echo "The Linux build's ktr is missing ($1): build it first (make build), or configure" \
    "with -DKTR_LINUX_KTR=PATH" >&2
  exit 1
}

# passed MESSAGE: fails the test if any check failed, else says MESSAGE.
passed() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1"
}
