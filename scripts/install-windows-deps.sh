#!/usr/bin/env bash
# Installs the Debian packages for the Windows cross build and its installer (nsis), where missing;
# with --test also what runs the Windows programs (wine) and drives the window on a virtual display
# (Xvfb, xdotool).
set -euo pipefail

packages=(
  build-essential cmake
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  googletest libcli11-dev
  nsis
)
if [ "${1:-}" = "--test" ]; then
  # imagemagick: the window test's screenshots and the colours of message box icons.
  packages+=(wine wine64 xvfb xdotool imagemagick)
fi

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
