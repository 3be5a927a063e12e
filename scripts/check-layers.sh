#!/usr/bin/env bash
# Keeps the layers as README draws them, by what each source file includes, directly or through
# the project's own headers:
# - the toolkit layer (src/toolkit/) reaches neither the holder nor the file layer's header: of
#   the core it uses the report interface, the shown texts and, on Windows, the UTF-16 conversion;
# - ktr (src/cli/) and the window (src/Unit1.*, src/main.cpp) reach the file layer's header only
#   through the core, never by including it;
# - the core's headers that the programs include carry no platform: neither the file layer's
#   header nor a system header.
# Any breach is listed with the chain of includes that leads to it, and fails the run.
# Usage: scripts/check-layers.sh [ROOT]
set -euo pipefail

root="$(realpath "${1:-$(dirname "$0")/..}")"
src="$root/src"
cd "$src"

declare -A reach=()  # file -> the files and system headers it reaches, one per line, with chains

# The headers a file includes: project headers as paths under src/, system headers as <name>.
includes_of() {
  local file=$1 dir line name
  dir=$(dirname "$file")
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]}
      if [ -f "$dir/$name" ]; then
        realpath --relative-to="$src" "$dir/$name"
      elif [ -f "$name" ]; then
        echo "$name"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      echo "<${BASH_REMATCH[1]}>"
    fi
  done <"$file"
}

# Fills reach[file] with "TARGET<TAB>CHAIN" lines for every header the file reaches.
walk() {
  local file=$1 included lines="" line
  [ -n "${reach[$file]+set}" ] && return
  reach[$file]=""  # marks the file as being walked, so that include cycles end
  while IFS= read -r included; do
    [ -n "$included" ] || continue
    lines+="$included"$'\t'"$file -> $included"$'\n'
    if [[ $included != \<* ]]; then
      walk "$included"
      while IFS= read -r line; do
        [ -n "$line" ] && lines+="${line%%$'\t'*}"$'\t'"$file -> ${line#*$'\t'}"$'\n'
      done <<<"${reach[$included]}"
    fi
  done < <(includes_of "$file")
  reach[$file]=$(sort -u -t $'\t' -k1,1 <<<"$lines")
}

failures=0

# forbid WHY FORBIDDEN ALLOWED FILE...: no FILE may reach a header whose name matches the extended
# regular expression FORBIDDEN, unless it also matches ALLOWED. A breach is told once, by the file
# where it begins: not again by each file that reaches it through another FILE.
forbid() {
  local why=$1 forbidden=$2 allowed=$3 file line target chain next
  shift 3
  local -A checked=()
  for file in "$@"; do checked[$file]=1; done
  for file in "$@"; do
    walk "$file"
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      target=${line%%$'\t'*}
      chain=${line#*$'\t'}
      next=${chain#* -> }
      next=${next%% -> *}
      [ "$next" != "$target" ] && [ -n "${checked[$next]+set}" ] && continue
      if [[ $target =~ $forbidden && ! $target =~ $allowed ]]; then
        echo "check-layers: src/$file reaches $target: $why"
        echo "  $chain"
        failures=$((failures + 1))
      fi
    done <<<"${reach[$file]}"
  done
}

mapfile -t toolkit < <(find toolkit -name '*.cpp' -o -name '*.h' | sort)
mapfile -t cli < <(find cli -name '*.cpp' -o -name '*.h' | sort)
window=(Unit1.h Unit1.cpp main.cpp)
# The core's headers that the programs include; utf16.h and system_path_win32.h are Windows' own
# and stay inside the Windows sources.
mapfile -t public < <(cat "${toolkit[@]}" "${cli[@]}" "${window[@]}" |
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(firmware\/[^"]*\)".*/\1/p' |
  grep -v -E '^firmware/(utf16|system_path_win32)\.h$' | sort -u)

forbid "the toolkit layer uses of the core only its report interface, texts and UTF-16 conversion" \
  '^firmware/' '^firmware/(report_lines|messages|utf16)\.h$' "${toolkit[@]}"
forbid "ktr uses the file layer only through the core" '^firmware/platform_file\.h$' '^$' \
  "${cli[@]}"
forbid "the window uses the file layer only through the core" '^firmware/platform_file\.h$' '^$' \
  "${window[@]}"
forbid "a header of the core that the programs include carries no platform" \
  '^(firmware/platform_file\.h|<windows\.h>|<unistd\.h>|<fcntl\.h>|<sys/.*>)$' '^$' \
  "${public[@]}"

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) break the layers" >&2
  exit 1
fi
echo "check-layers: no findings"
