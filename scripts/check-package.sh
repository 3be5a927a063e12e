#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt, checks the installed programs,
# desktop entry, metainfo and man page, and removes the package again.
# Usage: scripts/check-package.sh [BUILD_FOLDER]   (default: build, as for make)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

fail() {
  echo "check-package: $*" >&2
  exit 1
}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)

rm -f "$build"/talvor-ktr_*.deb
make package BUILD="$build"
debs=("$build"/talvor-ktr_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one package in $build/"

work="$(mktemp -d)"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    "${apt[@]}" purge talvor-ktr >/dev/null || echo "check-package: could not remove talvor-ktr" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# apt reads the file as its own unprivileged user, so it goes where that user can reach it.
chmod 755 "$work"
deb="$work/$(basename "${debs[0]}")"
cp "${debs[0]}" "$deb"
chmod 644 "$deb"

# Both programs link the C++ runtime and the window links Qt: if these are missing, dependencies
# were not read off the programs.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib"
done

# --reinstall, so that a package of the same version left from earlier is replaced by this build.
installed=1
"${apt[@]}" install --reinstall "$deb"

for path in /usr/bin/talvor-ktr /usr/bin/ktr \
  /usr/share/applications/talvor-ktr.desktop \
  /usr/share/icons/hicolor/128x128/apps/talvor-ktr.png \
  /usr/share/metainfo/example.talvor_ktr.TalvorKTR.metainfo.xml \
  /usr/share/man/man1/ktr.1.gz; do
  [ "$(dpkg-query -S "$path" 2>/dev/null)" = "talvor-ktr: $path" ] || fail "$path not installed"
done

# The installed programs run in a bare environment, in a folder of their own, so that nothing of
# the build tree can stand in for them.
mkdir "$work/home" "$work/run"
run() {
  (cd "$work/run" && env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$@")
}

version="$(run ktr --version)"
[ "$version" = "Talvor-KTR V 0.4" ] || fail "ktr --version printed '$version'"

# A kind-5 dump: region B (input 0x0-0x7FFF) goes to 0x0, zeros fill 0x8000-0x17FFF and region A
# (input 0x8000-0xBFFFF) goes to 0x18000-0xCFFFF.
head -c 786432 /dev/urandom >"$work/run/dump.bin"
message="$(run ktr unpack dump.bin -o full.bin)"
# The last letter of this message is a Latin a.
[ "$message" = "Прошивка Bosch M(G)7.9.8 распакованa." ] || fail "ktr unpack printed '$message'"
size="$(stat -c %s "$work/run/full.bin")"
[ "$size" -eq 851968 ] || fail "image is $size bytes, not 851968"
cmp -n 32768 "$work/run/dump.bin" "$work/run/full.bin" || fail "image 0x0-0x7FFF"
cmp -i 32768:0 -n 65536 "$work/run/full.bin" /dev/zero || fail "image 0x8000-0x17FFF"
cmp -i 98304:32768 -n 753664 "$work/run/full.bin" "$work/run/dump.bin" ||
  fail "image 0x18000-0xCFFFF"

# The window reads no command line, so it is stopped from outside: it must still be running after
# a few seconds (start-up failures end it at once) and end by our signal, not by one of its own.
# The subshell execs, so $! is the window's own process.
(
  cd "$work/run"
  exec env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen talvor-ktr
) >"$work/window.log" 2>&1 &
window=$!
sleep 3
if ! kill -0 "$window" 2>/dev/null; then
  status=0
  wait "$window" || status=$?
  cat "$work/window.log" >&2
  fail "talvor-ktr ended by itself with status $status"
fi
kill -TERM "$window"
status=0
wait "$window" || status=$?
cat "$work/window.log"
[ "$status" -eq $((128 + 15)) ] || fail "talvor-ktr ended with status $status after SIGTERM"

desktop-file-validate /usr/share/applications/talvor-ktr.desktop
appstreamcli validate --no-net /usr/share/metainfo/example.talvor_ktr.TalvorKTR.metainfo.xml

# The launcher must start the installed window and find the installed icon.
entry=/usr/share/applications/talvor-ktr.desktop
[ "$(grep -m1 '^Exec=' "$entry")" = "Exec=talvor-ktr" ] || fail "$entry does not run talvor-ktr"
[ "$(grep -m1 '^Icon=' "$entry")" = "Icon=talvor-ktr" ] || fail "$entry names another icon"
file -b /usr/share/icons/hicolor/128x128/apps/talvor-ktr.png | grep -q '^PNG image data, 128 x 128' ||
  fail "the icon is not a 128x128 PNG"

# The man page renders without complaint and names every option that ktr's help lists.
manual="$(MANWIDTH=100 man --warnings -l /usr/share/man/man1/ktr.1.gz 2>"$work/man.log")"
[ ! -s "$work/man.log" ] || fail "man page warnings: $(cat "$work/man.log")"
options="$(for c in "" info unpack; do run ktr $c --help; done | grep -o -- '--[a-z]\+' | sort -u)"
[[ "$options" == *--output* ]] || fail "no options found in ktr's help"
for option in $options; do
  grep -q -- "$option" <<<"$manual" || fail "the man page does not mention $option"
done

"${apt[@]}" purge talvor-ktr
installed=0
[[ ! -e /usr/bin/ktr && ! -e /usr/bin/talvor-ktr ]] || fail "programs left after removal"
echo "check-package: all checks passed"
