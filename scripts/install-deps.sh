#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark Talvor-KTR, where missing.
set -euo pipefail

packages=(
  build-essential cmake
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  hyperfine
  qt6-base-dev qt6-translations-l10n fonts-liberation2
  clang-tidy clang-format cppcheck
  dpkg-dev file desktop-file-utils appstream groff-base man-db python3-debian
  acl attr bindfs dosfstools strace
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
