#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: apt must be able to satisfy its
# dependencies, and its files, unpacked into a folder of their own, must run and pass the checks
# of the programs, desktop entry, metainfo, man page, copyright file and version. A copy of
# talvor-ktr that is installed on this machine is left as it is.
# Usage: scripts/check-package.sh [BUILD_FOLDER]   (default: build, as for make)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

fail() {
  echo "check-package: $*" >&2
  exit 1
}

rm -f "$build"/talvor-ktr_*.deb
# The build folder as it is configured (make test runs this on its build), only packaged.
[ -f "$build/CMakeCache.txt" ] || make build BUILD="$build"
cmake --build "$build" --target package
debs=("$build"/talvor-ktr_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one package in $build/"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt reads the file as its own unprivileged user, so it goes where that user can reach it.
chmod 755 "$work"
deb="$work/$(basename "${debs[0]}")"
cp "${debs[0]}" "$deb"
chmod 644 "$deb"

# Everything that carries a version carries the one project(VERSION) set for this build.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

# Both programs link the C++ runtime and the window links Qt: if these are missing, dependencies
# were not read off the programs. Qt's platform plugins are no library, yet the window needs them.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib"
done
# apt's own resolver, only simulating: it fails when a dependency cannot be satisfied.
apt-get install --simulate -q "$deb" >"$work/apt.log" 2>&1 ||
  fail "apt cannot install the package: $(cat "$work/apt.log")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for path in /usr/bin/talvor-ktr /usr/bin/ktr \
  /usr/share/applications/talvor-ktr.desktop \
  /usr/share/icons/hicolor/128x128/apps/talvor-ktr.png \
  /usr/share/metainfo/example.talvor_ktr.TalvorKTR.metainfo.xml \
  /usr/share/man/man1/ktr.1.gz \
  /usr/share/doc/talvor-ktr/copyright; do
  [ -f "$root$path" ] || fail "$path not in the package"
done
# The user guides as they stand in docs/, and nothing of the developers' texts.
for guide in user-guide.md user-guide.ru.md; do
  cmp -s "docs/$guide" "$root/usr/share/doc/talvor-ktr/$guide" ||
    fail "/usr/share/doc/talvor-ktr/$guide is not docs/$guide"
done
unexpected="$(find "$root" -iname 'README*' -o -iname 'development*' -o -iname 'benchmarks*')"
[ -z "$unexpected" ] || fail "developer text in the package: $unexpected"
for program in ktr talvor-ktr; do
  file -b "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# The package's programs run in a bare environment, in a folder of their own, found before any
# installed copy on the PATH, so that nothing of the build tree can stand in for them.
mkdir "$work/home" "$work/run"
path="$root/usr/bin:/usr/bin:/bin"
run() {
  (cd "$work/run" && env -i PATH="$path" HOME="$work/home" LANG=C.UTF-8 "$@")
}
[ "$(run bash -c 'command -v ktr')" = "$root/usr/bin/ktr" ] || fail "the package's ktr is not the one run"

printed="$(run ktr --version)"
[ "$printed" = "Talvor-KTR V $version" ] || fail "ktr --version printed '$printed'"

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
  exec env -i PATH="$path" HOME="$work/home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen talvor-ktr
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

desktop-file-validate "$root/usr/share/applications/talvor-ktr.desktop"
metainfo="$root/usr/share/metainfo/example.talvor_ktr.TalvorKTR.metainfo.xml"
appstreamcli validate --no-net "$metainfo"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo names no MIT licence"

# The launcher must start the installed window and find the installed icon.
entry="$root/usr/share/applications/talvor-ktr.desktop"
[ "$(grep -m1 '^Exec=' "$entry")" = "Exec=talvor-ktr" ] || fail "$entry does not run talvor-ktr"
[ "$(grep -m1 '^Icon=' "$entry")" = "Icon=talvor-ktr" ] || fail "$entry names another icon"
file -b "$root/usr/share/icons/hicolor/128x128/apps/talvor-ktr.png" | grep -q '^PNG image data, 128 x 128' ||
  fail "the icon is not a 128x128 PNG"

# The man page renders without complaint, names this version and every option that ktr's help
# lists.
manual="$(MANWIDTH=100 man --warnings -l "$root/usr/share/man/man1/ktr.1.gz" 2>"$work/man.log")"
[ ! -s "$work/man.log" ] || fail "man page warnings: $(cat "$work/man.log")"
[[ "$(tail -n 1 <<<"$manual")" == *"Talvor-KTR $version "* ]] ||
  fail "the man page's footer names another version: $(tail -n 1 <<<"$manual")"
options="$(for c in "" info unpack; do run ktr $c --help; done | grep -o -- '--[a-z]\+' | sort -u)"
[[ "$options" == *--output* ]] || fail "no options found in ktr's help"
for option in $options; do
  grep -q -- "$option" <<<"$manual" || fail "the man page does not mention $option"
done

# The copyright file is machine-readable: Debian's own parser reads it, every licence it names has
# its text, the package's files are under the MIT licence, and each third-party notice is there.
/usr/bin/python3 - "$root/usr/share/doc/talvor-ktr/copyright" <<'PYTHON' || fail "copyright file"
import sys
from debian.copyright import Copyright

with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
texts = {p.license.synopsis for p in c.all_license_paragraphs()}
texts |= {p.license.synopsis for p in c.all_files_paragraphs() if p.license.text}
problems = []
for p in c.all_files_paragraphs():
    for name in p.license.synopsis.replace(" or ", " and ").split(" and "):
        if name not in texts:
            problems.append(f"{' '.join(p.files)}: no text for the licence {name}")
everything = c.find_files_paragraph("usr/bin/ktr")
if everything is None or everything.license.synopsis != "MIT" or "MIT License" not in (everything.license.text or ""):
    problems.append("the package's own files are not under the MIT licence with its text")
elif "The Talvor-KTR developers" not in everything.copyright:
    problems.append("the copyright holder is not The Talvor-KTR developers")
for project, licence in (("CLI11", "BSD-3-clause"), ("mingw-w64", "ZPL-2.1"),
                         ("mingw-w64/mingw-w64-libraries/winpthreads", "Expat")):
    found = c.find_files_paragraph(project + "/x.c")
    if found is None or found.license.synopsis != licence:
        problems.append(f"no {licence} notice of {project}")
for problem in problems:
    print("check-package:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON

echo "check-package: all checks passed"
