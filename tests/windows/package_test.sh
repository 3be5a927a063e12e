#!/usr/bin/env bash
# The files of make windows-package under wine: the ZIP holds the stripped programs, the README,
# the licence and the notices; the installer, run silently, puts the same files under Program
# Files, where ktr.exe unpacks a dump byte for byte and carries a version record with the
# project's version, and adds a Start-menu shortcut and an entry in
# the list of installed programs; the silent uninstaller takes all of it away again.
# Usage: package_test.sh ZIP SETUP.EXE VERSION OBJDUMP WINE-PREFIX WINDOW-PROBE WINE-RUN...
set -u

zip=$1 setup=$2 version=$3 objdump=$4 probe=$6
export WINEPREFIX=$5
shift 6
wine_run=("$@")

for file in "$zip" "$setup"; do
  if [ ! -f "$file" ]; then
    echo "FAILED: $file is missing: make windows-package builds it" >&2
    exit 1
  fi
done

programs="$WINEPREFIX/drive_c/Program Files/Talvor-KTR"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Talvor-KTR.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvor-KTR'
shipped=(LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt ktr.exe talvor-ktr.exe)

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The value of NAME under the uninstall key, or nothing when there is none.
registry_value() {
  "${wine_run[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# The ZIP: the five files at its top, nothing else.
mkdir zip
(cd zip && cmake -E tar xf "$zip") || fail "the ZIP cannot be unpacked"
listing=$(cd zip && find . -mindepth 1 -printf '%P\n' | sort)
[ "$listing" = "$(printf '%s\n' "${shipped[@]}")" ] || fail "the ZIP holds: $listing"

for exe in ktr.exe talvor-ktr.exe; do
  sections=$("$objdump" -h "zip/$exe")
  [[ "$sections" != *.debug_* ]] || fail "$exe in the ZIP carries debug information"
  [[ "$("$objdump" -t "zip/$exe")" == *"no symbols"* ]] || fail "$exe in the ZIP has a symbol table"
done
grep -q 'MIT License' zip/LICENSE.txt || fail "LICENSE.txt is not the MIT licence"
grep -q 'The Talvor-KTR developers' zip/LICENSE.txt || fail "LICENSE.txt names no holder"
for project in CLI11 mingw-w64-crt winpthreads; do
  grep -q "$project" zip/THIRD-PARTY-NOTICES.txt || fail "THIRD-PARTY-NOTICES.txt lacks $project"
done
# Notepad of older Windows shows a text file on one line unless its lines end in CR LF.
for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt; do
  [ "$(grep -c $'\r$' "zip/$text")" -eq "$(wc -l <"zip/$text")" ] ||
    fail "$text has lines that do not end in CR LF"
done

# What an interrupted earlier run may have left must not pass for this run's installation.
rm -rf "$programs" "$shortcut"
"${wine_run[@]}" reg delete "$key" /f >/dev/null 2>&1

"${wine_run[@]}" "$setup" /S
status=$?
[ "$status" -eq 0 ] || fail "the silent installation ended with status $status"

for file in "${shipped[@]}"; do
  cmp "zip/$file" "$programs/$file" || fail "installed $file differs from the ZIP's"
done
[ -f "$programs/uninstall.exe" ] || fail "no uninstall.exe installed"

# ktr.exe, run from where it was installed, on a Bosch M(G)7.9.8 dump: region B (input
# 0x0-0x7FFF) goes to 0x0, zeros fill 0x8000-0x17FFF, region A (input 0x8000-0xBFFFF) goes to
# 0x18000-0xCFFFF.
head -c 786432 /dev/urandom >dump.bin
message=$("${wine_run[@]}" "$programs/ktr.exe" unpack dump.bin -o full.bin | tr -d '\r')
[ "$message" = "Прошивка Bosch M(G)7.9.8 распакованa." ] || fail "installed ktr.exe printed '$message'"
size=$(stat -c %s full.bin 2>/dev/null)
[ "$size" = 851968 ] || fail "the image is '$size' bytes, not 851968"
cmp -n 32768 dump.bin full.bin || fail "image 0x0-0x7FFF"
cmp -i 32768:0 -n 65536 full.bin /dev/zero || fail "image 0x8000-0x17FFF"
cmp -i 98304:32768 -n 753664 full.bin dump.bin || fail "image 0x18000-0xCFFFF"
printed=$("${wine_run[@]}" "$programs/ktr.exe" --version | tr -d '\r')
[ "$printed" = "Talvor-KTR V $version" ] || fail "installed ktr.exe --version printed '$printed'"

# ktr.exe's version record says which version a folder holds, in the window's language; the
# window's own record keeps its fixed numbers (its test checks them).
windows_exe=$("${wine_run[@]}" winepath -w "$programs/ktr.exe" 2>/dev/null | tr -d '\r')
records=$("${wine_run[@]}" "$probe" resources "$windows_exe" | tr -d '\r')
while IFS='|' read -r name want; do
  got=$(sed -n "s/^$name=//p" <<<"$records")
  [ "$got" = "$want" ] || fail "ktr.exe's version record: $name is '$got', expected '$want'"
done <<EOF
file.version|$version.0.0
product.version|$version.0.0
translation|0419 1251
string.FileVersion|$version
string.ProductVersion|$version
string.ProductName|Talvor-KTR
string.OriginalFilename|ktr.exe
EOF

# The shortcut starts the installed window.
if [ -f "$shortcut" ]; then
  LC_ALL=C grep -aq 'Program Files\\Talvor-KTR\\talvor-ktr.exe' "$shortcut" ||
    fail "the shortcut does not lead to the installed talvor-ktr.exe"
else
  fail "no Start-menu shortcut $shortcut"
fi

# The entry in the list of installed programs.
windows_programs='C:\Program Files\Talvor-KTR'
while IFS='|' read -r name want; do
  got=$(registry_value "$name")
  [ "$got" = "$want" ] || fail "uninstall entry $name is '$got', expected '$want'"
done <<EOF
DisplayName|Talvor-KTR
DisplayVersion|$version
Publisher|The Talvor-KTR developers
InstallLocation|$windows_programs
UninstallString|"$windows_programs\\uninstall.exe"
QuietUninstallString|"$windows_programs\\uninstall.exe" /S
DisplayIcon|$windows_programs\\talvor-ktr.exe
EOF

# The silent uninstaller returns at once and goes on from a copy of itself in the temporary
# folder, so its work is awaited.
"${wine_run[@]}" "$programs/uninstall.exe" /S
status=$?
[ "$status" -eq 0 ] || fail "the silent uninstallation ended with status $status"
for _ in $(seq 60); do
  [ -e "$programs" ] || [ -e "$shortcut" ] || break
  sleep 1
done
[ ! -e "$programs" ] || fail "left after uninstalling: $(find "$programs")"
[ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
"${wine_run[@]}" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is left"
# Nor anywhere else on the drive. The uninstaller's copy of itself, in the temporary folder, is
# named otherwise: it cannot delete itself, and Windows removes it at the next start.
left=$(find "$WINEPREFIX/drive_c" -iname '*talvor*')
[ -z "$left" ] || fail "left after uninstalling: $left"

passed "Windows packages under wine: all checks passed"
