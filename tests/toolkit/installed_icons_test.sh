#!/usr/bin/env bash
# Installs the build into a scratch folder and checks the icons a Linux desktop looks for: the
# hicolor theme's sizes from 16 to 256 pixels, each drawn at its size, and a scalable SVG.
# Usage: installed_icons_test.sh BUILD-FOLDER
set -u
build=$1
root=$(mktemp -d /tmp/talvor-ktr-icons.XXXXXX)
trap 'rm -rf "$root"' EXIT

cmake --install "$build" --prefix "$root/usr" >/dev/null || {
  echo "FAILED: cmake --install"
  exit 1
}
failures=0
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x$size/apps/talvor-ktr.png
  kind=$(file -b "$icon" 2>&1)
  case $kind in
    "PNG image data, $size x $size, 8-bit/color RGBA"*) ;;
    *)
      echo "FAILED: ${size}x$size: $kind"
      failures=$((failures + 1))
      ;;
  esac
done
svg=$root/usr/share/icons/hicolor/scalable/apps/talvor-ktr.svg
if ! file -b "$svg" | grep -q '^SVG Scalable Vector Graphics image' ||
  ! grep -q '<svg xmlns="http://www.w3.org/2000/svg"[^>]* viewBox="0 0 128 128"' "$svg"; then
  echo "FAILED: no scalable icon at $svg"
  failures=$((failures + 1))
fi
grep -qx 'Icon=talvor-ktr' "$root/usr/share/applications/talvor-ktr.desktop" || {
  echo "FAILED: the desktop entry does not name the icon talvor-ktr"
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] || exit 1
echo "installed icons: hicolor 16 to 256 and scalable: all present"
