#!/usr/bin/env bash
# Redraws the logo and the icon in resources/ (needs qt6-base-dev and fonts-liberation2).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

read -ra qt < <(pkg-config --cflags --libs Qt6Gui)
g++ -std=c++20 -O1 -fPIC -o "$work/make-resources" "$root/scripts/make-resources.cpp" "${qt[@]}"
QT_QPA_PLATFORM=offscreen "$work/make-resources" "$root/resources"
