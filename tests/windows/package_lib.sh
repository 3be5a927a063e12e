# shellcheck shell=bash
# What the installer tests share: their arguments, where an installation lands in the wine prefix,
# the installer and the uninstaller run as Windows runs them, an older installer to update from,
# a program held open, and the checks that one installation is there, whole, and described by its
# uninstall entry and shortcut. Sourced first, with the test's arguments:
#   ZIP SETUP.EXE VERSION WINE-PREFIX WINE-TEST-TOOL MAKENSIS NSI OBJDUMP WINDOW-PROBE WINE-RUN...
# It leaves the ZIP unpacked in ./zip, the files every installation is compared with.

# Some of them are for the tests that source this file.
# shellcheck disable=SC2034
zip=$1 setup=$2 version=$3 tool=$5 makensis=$6 nsi=$7 objdump=$8 probe=$9
export WINEPREFIX=$4
shift 9
wine_run=("$@")

for file in "$zip" "$setup"; do
  if [ ! -f "$file" ]; then
    echo "FAILED: $file is missing: make windows-package builds it" >&2
    exit 1
  fi
done

# This folder, before lib.sh makes the scratch folder the current one.
sources=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$sources/../lib.sh"

drive=$WINEPREFIX/drive_c
programs="$drive/Program Files/Talvor-KTR"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Talvor-KTR.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvor-KTR'
shipped=(LICENSE.txt THIRD-PARTY-NOTICES.txt ktr.exe talvor-ktr.exe user-guide.ru.txt user-guide.txt)
# What an installation's folder holds besides the shipped files: the uninstaller and the record of
# what was installed.
own=(installed-files.txt uninstall.exe)

# The value of NAME under the uninstall key, or nothing when there is none.
registry_value() {
  "${wine_run[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

windows_path() { "${wine_run[@]}" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# A PC without Talvor-KTR: whatever an earlier test or an interrupted run left is removed.
no_installation() {
  [ ! -e "$programs" ] || chattr -R -i "$programs" 2>/dev/null
  rm -rf "$programs" "$shortcut" "$drive/Tools"
  "${wine_run[@]}" reg delete "$key" /f >/dev/null 2>&1
}

mkdir zip
(cd zip && cmake -E tar xf "$zip") || fail "the ZIP cannot be unpacked"

# run_installer [ARGUMENT...]: runs the installer (SETUP=another one); its exit status in
# $status.
run_installer() {
  "${wine_run[@]}" "${SETUP:-$setup}" "$@"
  status=$?
}

# run_uninstaller: runs the uninstall entry's QuietUninstallString as a script or the Apps list
# does; its exit status in $status.
run_uninstaller() {
  local command
  command=$(registry_value QuietUninstallString)
  [ -n "$command" ] || fail "no QuietUninstallString to uninstall with"
  "${wine_run[@]}" "$tool" exec "$command"
  status=$?
}

# wait_gone PATH: waits for PATH to go, as the uninstaller's own file goes after it ends.
wait_gone() {
  local _
  for _ in $(seq 120); do
    [ -e "$1" ] || return 0
    sleep 0.5
  done
  return 1
}

# The files of FOLDER with their checksums, to tell whether anything in it changed.
folder_state() { (cd "$1" 2>/dev/null && find . -type f -exec md5sum {} + | sort -k 2); }

# check_installation FOLDER VERSION [FILE...]: FOLDER (a Linux path) holds one whole installation
# of VERSION: the files of the ZIP unpacked in ./zip (or FILE...), byte for byte, its uninstaller
# and its record, which lists them, and nothing else; the uninstall entry and the Start-menu
# shortcut name this folder and version, and ktr.exe runs from there.
check_installation() {
  local folder=$1 want_version=$2 windows_folder file got want name files=("${shipped[@]}")
  shift 2
  [ $# -eq 0 ] || files=("$@")
  for file in "${files[@]}"; do
    cmp -s "zip/$file" "$folder/$file" || fail "$folder/$file is not the shipped $file"
  done
  got=$(cd "$folder" 2>/dev/null && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
  want=$(printf '%s\n' "${files[@]}" "${own[@]}" | LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "$folder holds: $(echo "$got" | tr '\n' ' ')"
  got=$(tr -d '\r' <"$folder/installed-files.txt" 2>/dev/null | LC_ALL=C sort)
  want=$(printf '%s\n' "${files[@]}" | LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "the record of $folder lists: $(echo "$got" | tr '\n' ' ')"

  windows_folder=$(windows_path "$folder")
  while IFS='|' read -r name want; do
    got=$(registry_value "$name")
    [ "$got" = "$want" ] || fail "uninstall entry $name is '$got', expected '$want'"
  done <<EOF
DisplayName|Talvor-KTR
DisplayVersion|$want_version
Publisher|The Talvor-KTR developers
InstallLocation|$windows_folder
UninstallString|"$windows_folder\\uninstall.exe" _?=$windows_folder
QuietUninstallString|"$windows_folder\\uninstall.exe" /S _?=$windows_folder
DisplayIcon|$windows_folder\\talvor-ktr.exe
EOF
  if [ -f "$shortcut" ]; then
    LC_ALL=C grep -aqF "$windows_folder\\talvor-ktr.exe" "$shortcut" ||
      fail "the shortcut does not lead to $windows_folder\\talvor-ktr.exe"
  else
    fail "no Start-menu shortcut $shortcut"
  fi
  got=$("${wine_run[@]}" "$folder/ktr.exe" --version | tr -d '\r')
  [ "$got" = "Talvor-KTR V $version" ] || fail "$folder/ktr.exe --version printed '$got'"
}

# check_uninstalled FOLDER: the installation in FOLDER, its entry and its shortcut are gone,
# once the uninstaller's own file has gone after it.
check_uninstalled() {
  wait_gone "$1/uninstall.exe" || fail "$1/uninstall.exe is left after uninstalling"
  wait_gone "$1" || fail "left after uninstalling: $(find "$1" | tr '\n' ' ')"
  [ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
  "${wine_run[@]}" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is left"
}

# build_older_setup: older-setup.exe, an installer of version 0.3 from the same script, which
# shipped one more file, OLD-NOTES.txt (also put in ./zip, for comparing).
build_older_setup() {
  mkdir older
  cp zip/* older/
  echo "Notes that 0.3 shipped and 0.4 no longer does." >older/OLD-NOTES.txt
  cp older/OLD-NOTES.txt zip/
  {
    echo '!macro ShippedFiles Action'
    # shellcheck disable=SC2016
    printf '  !insertmacro ${Action} "%s"\n' "${shipped[@]}" OLD-NOTES.txt
    echo '!macroend'
  } >older.nsh
  "$makensis" -V1 -DVERSION=0.3 -DVERSION4=0.3.0.0 -DSTAGE="$work/older" \
    -DSHIPPED_FILES="$work/older.nsh" -DOUTFILE="$work/older-setup.exe" "$nsi" >/dev/null ||
    fail "the older installer cannot be built"
}

# hold_program PATH: starts the program PATH (a Linux path) and keeps it running, loaded as a
# program someone has open, until release_program. The tool ends it when its standard input, a
# pipe, reaches its end: a process of its own holds the pipe open until then, so that no wine
# program started meanwhile inherits the pipe and keeps it open.
holder="" writer=""
hold_program() {
  rm -f held.marker held.fifo
  mkfifo held.fifo
  "${wine_run[@]}" "$tool" suspend "$(windows_path "$1")" held.marker <held.fifo &
  holder=$!
  sleep infinity >held.fifo &
  writer=$!
  local _
  for _ in $(seq 120); do
    [ -e held.marker ] && return 0
    sleep 0.5
  done
  fail "$1 could not be started"
}
release_program() {
  kill "$writer"
  wait "$holder"
  writer=""
}
trap '[ -z "$writer" ] || kill "$writer"; rm -rf "$work"' EXIT
