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
  # imagemagick: the window test's screenshots and the colours of message box icons; e2fsprogs:
  # chattr, for a file the installer may not replace (no longer in a minimal Debian 13).
  packages+=(wine wine64 xvfb xdotool imagemagick e2fsprogs)
fi

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
