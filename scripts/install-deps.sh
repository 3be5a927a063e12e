#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark Talvor-KTR, where missing.
set -euo pipefail

packages=(
  build-essential cmake
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  hyperfine
  qt6-base-dev qt6-translations-l10n fonts-liberation2
  clang-tidy cppcheck
  dpkg-dev file desktop-file-utils appstream groff-base
  dosfstools fusefat  # FAT images for the case-insensitive name tests
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
