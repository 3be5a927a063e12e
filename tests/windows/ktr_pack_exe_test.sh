#!/usr/bin/env bash
# ktr.exe pack and info under wine, compared with the Linux build's ktr: the round trip of all
# five kinds, an edit inside a region, the refusals, outputs that are an input under another
# spelling (Windows names are case-blind), and Cyrillic names through the UTF-16 command line.
# Usage: ktr_pack_exe_test.sh KTR.EXE LINUX-KTR WINE-RUN...
set -u

exe=$1 linux=$2
shift 2
wine_run=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_linux_ktr "$linux"

# windows NAME EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR -- ktr.exe arguments...
windows() { expect "$1" "$2" "$3" "$4" -- "${wine_run[@]}" "$exe" "${@:6}"; }

# same NAME -- arguments...: ktr.exe prints and exits as the Linux ktr does on the same files.
same() {
  local name=$1
  shift 2
  "$linux" "$@" >linux.out 2>linux.err
  local status=$?
  "${wine_run[@]}" "$exe" "$@" >win.out 2>win.err
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  cmp -s linux.out win.out || fail "$name: standard output: $(cat win.out)"
  cmp -s linux.err win.err || fail "$name: standard error: $(cat win.err)"
}

# poke FILE OFFSET BYTE-IN-OCTAL
poke() { printf '%b' "\\0$3" | dd of="$1" bs=1 seek=$(($2)) conv=notrunc status=none; }

for size in 950272 2029568 458720 1625088 786432; do
  head -c "$size" /dev/urandom >"dump$size.bin"
  "$linux" unpack "dump$size.bin" -o "image$size.bin" >/dev/null || fail "Linux unpack, $size"
  "$linux" pack "image$size.bin" "dump$size.bin" -o "linux$size.bin" >linux.out 2>linux.err ||
    fail "Linux pack, size $size: $(cat linux.err)"
  windows "round trip $size" 0 "$(cat linux.out)"$'\n' "" -- \
    pack "image$size.bin" "dump$size.bin" -o "win$size.bin"
  cmp "dump$size.bin" "win$size.bin" || fail "round trip $size: the dump differs"
  same "info on image $size" -- info "image$size.bin"
done

# Kind 2, region A: image 0x00C000 is dump 0x000000.
cp image2029568.bin edited2.bin
poke edited2.bin 0x00C000 "$(printf '%03o' $(($(od -An -tu1 -j $((0x00C000)) -N1 edited2.bin) ^ 0xFF)))"
"$linux" pack edited2.bin dump2029568.bin -o linux-edited2.bin >linux.out
windows "edit in a region" 0 "$(cat linux.out)"$'\n' "" -- \
  pack edited2.bin dump2029568.bin -o win-edited2.bin
[ "$(cmp -l dump2029568.bin win-edited2.bin | awk '{ print $1 - 1 }')" = 0 ] ||
  fail "edit in a region: not exactly dump byte 0 changed"

# Kind 4 keeps 0xFF at 0x05B34F-0x05C5FF, between regions A and B.
cp image1625088.bin edited4.bin
poke edited4.bin 0x05B34F 000
poke edited4.bin 0x05C5FF 000
same "edit outside the regions" -- pack edited4.bin dump1625088.bin -o out.bin
head -c 100 image786432.bin >short.bin
same "wrong image size" -- pack short.bin dump786432.bin -o out.bin
same "wrong dump size" -- pack image786432.bin short.bin -o out.bin
[ ! -e out.bin ] || fail "a refused pack wrote out.bin"

# The same files under other spellings: Windows compares names without case.
for output in DUMP786432.BIN '.\dump786432.bin' 'sub\..\dump786432.bin'; do
  mkdir -p sub
  windows "output $output" 64 "" \
    "ktr: $output is the dump dump786432.bin, which pack never replaces, not even with --force"$'\n'"Run with --help for more information."$'\n' -- \
    pack --force image786432.bin dump786432.bin -o "$output"
done
windows "output is the image" 64 "" \
  "ktr: Image786432.bin is the image image786432.bin, which pack never replaces, not even with --force"$'\n'"Run with --help for more information."$'\n' -- \
  pack image786432.bin dump786432.bin -o Image786432.bin
cmp dump786432.bin win786432.bin || fail "identity refusals: the dump changed"

# Cyrillic names arrive through wmain as UTF-16 and are printed back as UTF-8.
cp dump458720.bin "дамп ЭБУ.bin"
cp image458720.bin "образ.bin"
windows cyrillic 0 "kind 3 (Siemens Simk41-43...): 0 bytes differ from дамп ЭБУ.bin"$'\n' "" -- \
  pack "образ.bin" "дамп ЭБУ.bin" -o "новый.bin"
cmp dump458720.bin "новый.bin" || fail "cyrillic: the dump differs"

leftovers=$(find . -name '~k*.tmp')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"
passed "ktr.exe pack under wine: all checks passed"
