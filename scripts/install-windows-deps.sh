#!/usr/bin/env bash
# Installs the Debian packages for the Windows cross build, where missing; with --test also what
# runs the Windows programs (wine) and drives the window on a virtual display (Xvfb, xdotool).
set -euo pipefail

packages=(
  build-essential cmake
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  googletest libcli11-dev
)
if [ "${1:-}" = "--test" ]; then
  # imagemagick: the window test's screenshots and the colours of message box icons.
  packages+=(wine wine64 xvfb xdotool imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
