#!/usr/bin/env bash
# Runs ktr.exe under wine on generated dumps of all five kinds and compares what it writes and
# prints with the Linux build's ktr, byte for byte; then the failures as Windows reports them,
# Cyrillic and emoji names through the UTF-16 command line, Windows' spellings of one file,
# device names, and that ktr.exe needs no DLL of its own. What wine cannot show: 8.3 short names
# (wine makes none), a serial port behind COM1 (nothing is opened anyway), and GetFileType on a
# device under an ordinary name (wine's Unix devices answer differently from Windows').
# Usage: ktr_exe_test.sh KTR.EXE LINUX-KTR OBJDUMP WINE-RUN...
# Windows' spellings below hold lone backslashes, on purpose.
# shellcheck disable=SC1003
set -u

exe=$1 linux=$2 objdump=$3
shift 3
wine_run=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_linux_ktr "$linux"
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT

# windows NAME EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR -- ktr.exe arguments...
windows() { expect "$1" "$2" "$3" "$4" -- "${wine_run[@]}" "$exe" "${@:6}"; }

# The five kinds by their input sizes; the Linux ktr tells what ktr.exe must write and print.
for size in 950272 2029568 458720 1625088 786432; do
  head -c "$size" /dev/urandom >"dump$size.bin"
  "$linux" unpack "dump$size.bin" -o "linux$size.img" >linux.out 2>linux.err ||
    fail "Linux ktr, size $size: $(cat linux.err)"
  windows "unpack size $size" 0 "$(cat linux.out)"$'\n' "" -- \
    unpack "dump$size.bin" -o "win$size.img"
  cmp "linux$size.img" "win$size.img" || fail "unpack size $size: images differ"
done

# The same through a batch: Windows names the images with its own separator.
mkdir batch
windows batch 0 "batch\\dump786432_full.bin: Прошивка Bosch M(G)7.9.8 распакованa."$'\n' "" -- \
  unpack -d batch dump786432.bin
cmp linux786432.img batch/dump786432_full.bin || fail "batch: image differs"

# Cyrillic names arrive through wmain as UTF-16 and are printed back as UTF-8.
cp dump458720.bin "прошивка ЭБУ.bin"
windows cyrillic 0 "Прошивка Siemens Simk41-43 распакованa."$'\n' "" -- \
  unpack "прошивка ЭБУ.bin" -o "образ.bin"
cmp linux458720.img "образ.bin" || fail "cyrillic: image differs"
windows cyrillic-info 1 \
  "ошибка.bin"$'\n'"  Прошивка имеет неверный размер"$'\n'"  input size: 3 bytes"$'\n'"  accepted sizes: 950272, 2029568, 458720, 1625088, 786432"$'\n' \
  "" -- info "$(printf abc >ошибка.bin && echo ошибка.bin)"

# Cyrillic and emoji names of files and folders in a batch: each image lands under its own name.
mkdir папка 📁
cp dump458720.bin "прошивка.bin"
cp dump786432.bin "🚗.bin"
windows utf8-batch 0 "папка\\прошивка_full.bin: Прошивка Siemens Simk41-43 распакованa."$'\n'"папка\\🚗_full.bin: Прошивка Bosch M(G)7.9.8 распакованa."$'\n' "" -- \
  unpack -d папка "прошивка.bin" "🚗.bin"
cmp linux458720.img "папка/прошивка_full.bin" || fail "utf8-batch: Cyrillic image differs"
cmp linux786432.img "папка/🚗_full.bin" || fail "utf8-batch: emoji image differs"
windows emoji-folder 0 "📁\\прошивка_full.bin: Прошивка Siemens Simk41-43 распакованa."$'\n' "" -- \
  unpack -d 📁 "прошивка.bin"
cmp linux458720.img "📁/прошивка_full.bin" || fail "emoji-folder: image differs"

# Names that differ in case only are one file on Windows: refused before anything is written.
mkdir d1 d2 clash
cp dump786432.bin d1/a.bin
cp dump458720.bin d2/A.BIN
windows case-clash 64 "" "ktr: d1\\a.bin and d2\\A.BIN would both be unpacked to one file: clash\\a_full.bin and clash\\A_full.bin are one name in clash"$'\n'"Run with --help for more information."$'\n' -- \
  unpack --force -d clash 'd1\a.bin' 'd2\A.BIN'
[ -z "$(ls -A clash)" ] || fail "case-clash: wrote $(ls -A clash)"

# Every Windows spelling of the input is the input: compared by file, never by spelling.
cp dump786432.bin keep.bin
for spelling in 'KEEP.BIN' 'keep.bin.' './keep.bin' "..\\$(basename "$work")\\keep.bin" \
  "Z:keep.bin" "Z:$(echo "$work" | tr / '\\')\\keep.bin" \
  "\\\\?\\Z:$(echo "$work" | tr / '\\')\\keep.bin" "$work/keep.bin"; do
  windows "input-as-output $spelling" 64 "" \
    "ktr: $spelling is the input keep.bin itself; an image is never written over its input"$'\n'"Run with --help for more information."$'\n' -- \
    unpack --force keep.bin -o "$spelling"
done
cmp dump786432.bin keep.bin || fail "input-as-output: the input was changed"

# Devices are known by their names and never opened; folders are named as such. --force cannot
# help there, so it is not offered.
for device in NUL con aux.bin COM1 LPT1 lpt1.txt 'sub\CON' 'Com9 .bin' '\\.\NUL'; do
  windows "device $device" 2 "" "ktr: $device: Is a device, not a file; no image is written there."$'\n' -- \
    unpack --force dump786432.bin -o "$device"
done
for folder in . ..; do
  windows "folder $folder" 2 "" "ktr: $folder: Is a folder; give the image a file name."$'\n' -- \
    unpack dump786432.bin -o "$folder"
done
# Under the literal \\?\ spelling a device's name is an ordinary file's.
windows literal-aux 0 "Прошивка Bosch M(G)7.9.8 распакованa."$'\n' "" -- \
  unpack dump786432.bin -o "\\\\?\\Z:$(echo "$work" | tr / '\\')\\aux.bin"
cmp linux786432.img aux.bin || fail "literal-aux: image differs"
rm -f aux.bin

# Results that cannot be written: 74 and a word on stderr.
"${wine_run[@]}" "$exe" info dump786432.bin >/dev/full 2>win.err
got=$?
[ "$got" -eq 74 ] || fail "full stdout: exit status $got, expected 74"
printf 'ktr: The results could not be written to standard output.\n' | cmp -s - win.err ||
  fail "full stdout: standard error: $(cat win.err)"

# The failures with Windows' own codes, each said for what it is: 2 a missing file, 3 a missing
# folder, 5 a folder.
mkdir folder
windows missing-file 2 "" "ktr: missing.bin: File not found."$'\n' -- \
  unpack missing.bin -o out.img
windows missing-folder 2 "" "ktr: nowhere\\out.img: The folder does not exist."$'\n' -- \
  unpack dump786432.bin -o 'nowhere\out.img'
windows folder-as-input 2 "" "ktr: folder: Is a folder, not a file."$'\n' -- \
  unpack folder -o out.img
windows folder-as-output 2 "" "ktr: folder: Is a folder; give the image a file name."$'\n' -- \
  unpack --force dump786432.bin -o folder
head -c 4096 /dev/urandom >protected.img
cp protected.img protected.was
chmod a-w protected.img
windows read-only-output 2 "" "ktr: protected.img: File access denied."$'\n' -- \
  unpack --force dump786432.bin -o protected.img
cmp protected.was protected.img || fail "read-only-output: the protected file was changed"
[ ! -e out.img ] || fail "a failed unpack left out.img"
leftovers=$(find . -name '~k*.tmp')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

# A full disk: Windows' ERROR_DISK_FULL is shown as 101, and the temporary file goes again.
mkdir full
if mount -t tmpfs -o size=1m ktr-windows-full full 2>/dev/null; then
  windows disk-full 2 "" "ktr: full\\out.img: Disk full."$'\n' -- \
    unpack dump950272.bin -o 'full\out.img'
  [ -z "$(ls -A full)" ] || fail "disk-full: left $(ls -A full)"
  umount full
elif [ "${CI:-}" = true ]; then
  fail "disk-full: a tmpfs cannot be mounted here, and under CI no check may be skipped"
else
  echo "disk-full: skipped, a tmpfs cannot be mounted here (needs root)"
fi

# Static runtime: only DLLs that every Windows has.
dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll) ;;
    *) fail "ktr.exe needs $dll" ;;
  esac
done

passed "ktr.exe under wine: all checks passed"
