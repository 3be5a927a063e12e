#!/usr/bin/env bash
# Runs shellcheck on every shell script, checks that every link of the README and docs/ resolves
# (scripts/check-links.py), then clang-format (the root's .clang-format), the layers' include
# rules that the build's include paths cannot hold (scripts/check-layers.py), then clang-tidy
# (checks in .clang-tidy) and cppcheck on our own code in src/, tests/ and bench/, once as built
# for Linux and once as cross-built for Windows, so that the Windows-only sources are read too. Any
# finding fails the run.
# Usage: scripts/static-checks.sh [BUILD-FOLDER [WINDOWS-BUILD-FOLDER]]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-static}")"
windows="$(realpath -m "${2:-$root/build-static-windows}")"
jobs="$(nproc)"

echo "shellcheck:"
mapfile -t scripts < <(cd "$root" && git ls-files '*.sh' .ci/run)
(cd "$root" && shellcheck -x "${scripts[@]}")
echo "  no findings"

echo "links in the README and docs/:"
python3 "$root/scripts/check-links.py"
echo "  all resolve"

echo "clang-format:"
mapfile -t sources < <(find "$root/src" "$root/tests" "$root/bench" "$root/scripts" \
  -name '*.cpp' -o -name '*.h' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "  no findings"

# A build folder of its own, so that the compile commands are exported here only.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKTR_BUILD_BENCH=ON >/dev/null
# The Qt tests include their generated .moc files, which must exist before they can be parsed.
autogen=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(.*_autogen\)$/\1/p')
if [ -n "$autogen" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $autogen >/dev/null
fi

# The include rules that keep the layers apart, as the compiler resolves every include.
python3 "$root/scripts/check-layers.py" "$root" "$build/compile_commands.json"

ours="^$root/(src|tests|bench)/"

# tidy LABEL BUILD-FOLDER [CLANG-TIDY-ARGUMENT...]
tidy() {
  local label=$1 folder=$2
  shift 2
  echo "clang-tidy ($label):"
  run-clang-tidy -p "$folder" -j "$jobs" -quiet -header-filter "$ours" "$@" "$ours" \
    >"$folder/clang-tidy.log" 2>&1 ||
    {
      grep -E '(warning|error):' "$folder/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
      echo "clang-tidy found the above; the full log is $folder/clang-tidy.log" >&2
      exit 1
    }
  echo "  no findings"
}

# check LABEL BUILD-FOLDER [CPPCHECK-ARGUMENT...]
check() {
  local label=$1 folder=$2
  shift 2
  echo "cppcheck ($label):"
  # System headers are not read, so the libraries tell cppcheck what the gtest and Qt macros
  # mean. The generated .moc files stop at an #error that guards against a missing <QObject>,
  # which cppcheck cannot see.
  cppcheck --project="$folder/compile_commands.json" -i"$folder" -i/usr/src \
    --library=googletest --std=c++20 "$@" \
    --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet -j "$jobs" \
    --suppress=missingIncludeSystem "--suppress=preprocessorErrorDirective:$folder/*"
  echo "  no findings"
}

tidy Linux "$build"
check Linux "$build" --library=qt --library=posix

# The cross build's compile commands, with the Windows sources and the Windows test programs
# (registered where wine is installed, as in CI).
bash "$root/scripts/install-windows-deps.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKTR_BUILD_BENCH=OFF >/dev/null
if ! grep -q "\"file\": \"$root/tests/windows/" "$windows/compile_commands.json"; then
  [ "${CI:-}" != true ] || { echo "static-checks: the Windows tests are not configured" >&2; exit 1; }
  echo "  (wine is not installed, so the Windows test programs are not read)"
fi
python3 "$root/scripts/check-layers.py" "$root" "$windows/compile_commands.json"
# clang finds the mingw-w64 C++ library headers only when told where the cross compiler keeps
# them.
cxx="$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$windows/compile_commands.json" | head -n 1)"
mapfile -t cxx_includes < <("$cxx" -E -v -x c++ - </dev/null 2>&1 |
  sed -n '/^#include <...> search starts here:/,/^End of search list/s|^ \(.*/include/c++.*\)$|\1|p')
[ ${#cxx_includes[@]} -gt 0 ] || { echo "static-checks: no C++ headers of $cxx found" >&2; exit 1; }
tidy Windows "$windows" -extra-arg=--target=x86_64-w64-mingw32 \
  "${cxx_includes[@]/#/-extra-arg=-isystem}"
check Windows "$windows" --library=windows --platform=win64 -D_WIN32 -D_WIN64
