#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck on our own code in src/, tests/ and bench/.
# Any finding fails the run. Usage: scripts/static-checks.sh [BUILD-FOLDER]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-static}")"
jobs="$(nproc)"

# A build folder of its own, so that the compile commands are exported here only.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKTR_BUILD_BENCH=ON >/dev/null
# The Qt tests include their generated .moc files, which must exist before they can be parsed.
autogen=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(.*_autogen\)$/\1/p')
if [ -n "$autogen" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $autogen >/dev/null
fi

ours="^$root/(src|tests|bench)/"

echo "clang-tidy:"
run-clang-tidy -p "$build" -j "$jobs" -quiet -header-filter "$ours" "$ours" >"$build/clang-tidy.log" 2>&1 ||
  {
    grep -E '(warning|error):' "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
    echo "clang-tidy found the above; the full log is $build/clang-tidy.log" >&2
    exit 1
  }
echo "  no findings"

echo "cppcheck:"
# System headers are not read, so the libraries tell cppcheck what the gtest and Qt macros mean.
# The generated .moc files stop at an #error that guards against a missing <QObject>, which
# cppcheck cannot see.
cppcheck --project="$build/compile_commands.json" -i"$build" \
  --library=googletest --library=qt --library=posix --std=c++20 \
  --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet -j "$jobs" \
  --suppress=missingIncludeSystem "--suppress=preprocessorErrorDirective:$build/*"
echo "  no findings"
