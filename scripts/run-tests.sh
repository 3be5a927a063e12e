#!/usr/bin/env bash
# Runs the tests of a build folder with ctest. A folder that registers no test fails. Under CI=true
# a test that did not run (skipped by exit status 77, by GoogleTest or by Qt Test, or disabled)
# fails the run too: CI must not go green without having tested.
# Usage: scripts/run-tests.sh BUILD-FOLDER [CTEST-ARGUMENT...]
set -euo pipefail
build=$1
shift

log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir "$build" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"

if [ "${CI:-}" = true ] && grep -q '^The following tests did not run:' "$log"; then
  echo "run-tests: under CI every test must run; these did not:" >&2
  sed -n '/^The following tests did not run:/,/^$/p' "$log" | tail -n +2 >&2
  exit 1
fi
