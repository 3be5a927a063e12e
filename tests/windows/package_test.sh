#!/usr/bin/env bash
# The files of make windows-package under wine: the ZIP holds the stripped programs, the user
# guides (not the developers' README), the licence and the notices; the installer, run silently, puts the same files under Program
# Files, where ktr.exe unpacks a dump byte for byte and carries a version record with the
# project's version, and adds a Start-menu shortcut and an entry in the list of installed
# programs; installing the same version again leaves that one installation; the uninstaller that
# the entry names takes all of it away again and says so by its exit status. What wine cannot
# show: that Windows deletes the uninstaller's copy in the temporary folder at the next start
# (wine has no restart here), and the Apps list itself (its entry is read from the registry).
# Usage: package_test.sh, with the arguments package_lib.sh takes.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

# The ZIP: the shipped files at its top, nothing else.
listing=$(cd zip && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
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
for text in LICENSE.txt THIRD-PARTY-NOTICES.txt user-guide.txt user-guide.ru.txt; do
  [ "$(grep -c $'\r$' "zip/$text")" -eq "$(wc -l <"zip/$text")" ] ||
    fail "$text has lines that do not end in CR LF"
done
# The user guides are those of docs/, word for word, behind the mark that tells Notepad UTF-8.
for guide in user-guide user-guide.ru; do
  [ "$(head -c 3 "zip/$guide.txt")" = $'\xEF\xBB\xBF' ] || fail "$guide.txt has no UTF-8 mark"
  tail -c +4 "zip/$guide.txt" | tr -d '\r' | cmp -s - "$sources/../../docs/$guide.md" ||
    fail "$guide.txt is not docs/$guide.md"
done

# The Windows guide's table of the installer's exit statuses has a row for each status the script
# sets.
table=$(awk '/^\| Status \| Meaning \|$/ { on = 1 } on && !/^\|/ { exit } on' \
  "$sources/../../docs/windows.md")
statuses=$(sed -n 's/^!define STATUS_[A-Z_]* \([0-9]*\)$/\1/p' "$nsi")
[ -n "$statuses" ] || fail "no exit statuses found in $nsi"
for code in $statuses; do
  grep -q "^| $code | " <<<"$table" || fail "docs/windows.md's installer table lacks status $code"
done

# What an interrupted earlier run may have left must not pass for this run's installation.
no_installation

run_installer /S
[ "$status" -eq 0 ] || fail "the silent installation ended with status $status"
check_installation "$programs" "$version"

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

# ktr.exe's version record says which version a folder holds, in the window's language; the
# window's own record keeps its fixed numbers (its test checks them).
records=$("${wine_run[@]}" "$probe" resources "$(windows_path "$programs/ktr.exe")" | tr -d '\r')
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

# The same version again, over itself: still the one whole installation, every file rewritten
# (check_installation compares them with the ZIP's).
for file in "${shipped[@]}"; do
  echo "damaged" >"$programs/$file"
done
run_installer /S
[ "$status" -eq 0 ] || fail "installing again ended with status $status"
check_installation "$programs" "$version"

# The uninstaller that the entry names waits until it is done, so its status is its outcome.
run_uninstaller
[ "$status" -eq 0 ] || fail "the silent uninstallation ended with status $status"
check_uninstalled "$programs"
# Nor anywhere else on the drive. The uninstaller's copy of itself, in the temporary folder, is
# named otherwise: it cannot delete itself, and Windows removes it at the next start.
left=$(find "$drive" -iname '*talvor*')
[ -z "$left" ] || fail "left after uninstalling: $left"

passed "Windows packages under wine: all checks passed"
