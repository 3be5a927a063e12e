#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark Talvor-KTR, where missing.
set -euo pipefail

packages=(
  build-essential cmake
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  hyperfine
  qt6-base-dev libxcb1-dev libfontconfig-dev qt6-translations-l10n fonts-liberation2
  # The window on a real X server under a window manager, with a GTK desktop's platform theme.
  xvfb openbox x11-utils xdotool imagemagick qt6-gtk-platformtheme
  clang-tidy clang-format cppcheck shellcheck python3
  dpkg-dev file desktop-file-utils appstream groff-base man-db python3-debian
  acl attr bindfs strace
  dosfstools fusefat  # FAT images for the case-insensitive name tests
  # The guest with Debian's own kernel for the storage tests (tests/guest/guest.sh), which makes
  # its own root with everything else it needs.
  qemu-system-x86 debootstrap cpio xz-utils
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
