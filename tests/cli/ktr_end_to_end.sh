#!/usr/bin/env bash
# Runs the real ktr on small generated dumps and compares what it prints and writes with the
# expectation. Usage: ktr_end_to_end.sh PATH-TO-KTR
set -u

ktr=$(realpath "$1")
version=${KTR_VERSION:?the project version, set where the test is registered}
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# check NAME EXPECTED-STATUS EXPECTED-STDOUT-FILE EXPECTED-STDERR-FILE -- ktr arguments...
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$ktr" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  diff -u "$out" "$work/out" || fail "$name: standard output differs"
  diff -u "$err" "$work/err" || fail "$name: standard error differs"
}

random_file() { head -c "$2" /dev/urandom >"$1"; }

# fill FILE LENGTH BYTE-IN-OCTAL
fill() { head -c "$2" /dev/zero | tr '\0' "\\$3" >"$1"; }

# place INPUT IMAGE INPUT-OFFSET LENGTH OUTPUT-OFFSET
place() {
  dd if="$1" of="$2" bs=64K iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc \
    skip=$(($3)) count=$(($4)) seek=$(($5)) status=none
}

printf '' >"$work/empty"

printf 'Talvor-KTR V %s\n' "$version" >"$work/want"
check version 0 "$work/want" "$work/empty" -- --version

# Kind 1: zero fill of 1,540,096 bytes, A 0x0-0x7FFF at 0x0, B 0xC8000-0xE7FFF at 0x20000,
# C 0x8000-0xC7FFF at 0x40000.
random_file "$work/me17.bin" 950272
fill "$work/me17.want" $((0x178000)) 0
place "$work/me17.bin" "$work/me17.want" 0x000000 0x8000 0x000000
place "$work/me17.bin" "$work/me17.want" 0x0C8000 0x20000 0x020000
place "$work/me17.bin" "$work/me17.want" 0x008000 0xC0000 0x040000

# Kind 4: 0xFF fill of 2,097,152 bytes, A 0x0-0x3B34E at 0x20000, B 0x3C600-0x3CBFF at 0x5C600,
# C 0x3CC00-0x148DCE at 0x80000.
random_file "$work/sim2k.bin" 1625088
fill "$work/sim2k.want" $((0x200000)) 377
place "$work/sim2k.bin" "$work/sim2k.want" 0x000000 0x3B34F 0x020000
place "$work/sim2k.bin" "$work/sim2k.want" 0x03C600 0x600 0x05C600
place "$work/sim2k.bin" "$work/sim2k.want" 0x03CC00 0x10C1CF 0x080000

cat >"$work/want" <<EOF
$work/sim2k.bin
  kind 4: Siemens Sim2K 141-341...
  input size: 1625088 bytes (0x18CC00)
  image length: 2097152 bytes (0x200000)
  region A: input 0x000000-0x03B34E -> output 0x020000-0x05B34E, 242511 bytes
  region B: input 0x03C600-0x03CBFF -> output 0x05C600-0x05CBFF, 1536 bytes
  region C: input 0x03CC00-0x148DCE -> output 0x080000-0x18C1CE, 1098191 bytes
  not in the image: input 0x03B34F-0x03C5FF, 4785 bytes, mixed bytes
  not in the image: input 0x148DCF-0x18CBFF, 278065 bytes, mixed bytes
EOF
check info 0 "$work/want" "$work/empty" -- info "$work/sim2k.bin"

printf 'Прошивка Bosch ME(G)17.9.11(13) распакована\n' >"$work/want"
check unpack-kind-1 0 "$work/want" "$work/empty" -- unpack "$work/me17.bin" -o "$work/me17.out"
cmp "$work/me17.want" "$work/me17.out" || fail "unpack-kind-1: image differs"

# The Latin "a" before the full stop is part of the message.
printf 'Прошивка Siemens Simk2 141-341 распакованa.\n' >"$work/want"
check unpack-kind-4 0 "$work/want" "$work/empty" -- unpack "$work/sim2k.bin" -o "$work/sim2k.out"
cmp "$work/sim2k.want" "$work/sim2k.out" || fail "unpack-kind-4: image differs"

printf 'ktr: %s: Output file exists; use --force to replace it.\n' "$work/sim2k.out" >"$work/want"
cp "$work/me17.want" "$work/sim2k.out"
check no-force 2 "$work/empty" "$work/want" -- unpack "$work/sim2k.bin" -o "$work/sim2k.out"
cmp "$work/me17.want" "$work/sim2k.out" || fail "no-force: existing file was changed"

printf 'Прошивка Siemens Simk2 141-341 распакованa.\n' >"$work/want"
check force 0 "$work/want" "$work/empty" -- unpack --force "$work/sim2k.bin" -o "$work/sim2k.out"
cmp "$work/sim2k.want" "$work/sim2k.out" || fail "force: image differs"

mkdir "$work/batch"
printf '%s\n' "$work/batch/me17_full.bin: Прошивка Bosch ME(G)17.9.11(13) распакована" \
  >"$work/want"
printf 'ktr: %s: File not found.\n' "$work/gone.bin" >"$work/want-err"
check batch 2 "$work/want" "$work/want-err" -- unpack -d "$work/batch" "$work/gone.bin" "$work/me17.bin"
cmp "$work/me17.want" "$work/batch/me17_full.bin" || fail "batch: image differs"

"$ktr" unpack -o "$work/x.out" -d "$work/batch" "$work/me17.bin" >/dev/null 2>&1
[ $? -eq 64 ] || fail "usage: -o with -d does not exit with 64"
[ ! -e "$work/x.out" ] || fail "usage: -o with -d wrote a file"

# Names that would lie on the terminal are shown with what could make them lie written out: a
# failed file whose name erases the line and fakes a success, a name that breaks lines and fakes
# an info report, one that turns the text around, and bytes that are not UTF-8.
mkdir "$work/names" "$work/names-out"
liar=$'\r\e[Kout\xe2\x88\x95engine_full.bin: Прошивка Bosch M(G)7.9.8 распакованa.\e[8m'
head -c 100 /dev/urandom >"$work/names/$liar"
printf 'ktr: %s: Прошивка имеет неверный размер (100 bytes; accepted sizes: %s)\n' \
  "$work/names/\\x0D\\x1B[Kout∕engine_full.bin: Прошивка Bosch M(G)7.9.8 распакованa.\\x1B[8m" \
  "950272, 2029568, 458720, 1625088, 786432" >"$work/want-err"
check liar-name 1 "$work/empty" "$work/want-err" -- unpack -d "$work/names-out" "$work/names/$liar"
[ -z "$(ls -A "$work/names-out")" ] || fail "liar-name: something was written"

lines=$'dump\nBosch ME(G)17.9.11(13)...\n\n.bin'
cp "$work/me17.bin" "$work/names/$lines"
"$ktr" info "$work/names/$lines" >"$work/out" 2>"$work/err"
[ "$(head -n 1 "$work/out")" = "$work/names/dump\x0ABosch ME(G)17.9.11(13)...\x0A\x0A.bin" ] ||
  fail "lines-name: the report's first line is $(head -n 1 "$work/out")"
[ "$(sed -n 2p "$work/out")" = "  kind 1: Bosch Me17.9.X..." ] || fail "lines-name: no kind line"

turned=$'ecafretni\xe2\x80\xaegnp.bin'
notutf8=$'dump\xff.bin'
hidden=$'dump\xe2\x80\x8b.bin'  # a zero-width space, which would pass for dump.bin
cp "$work/me17.bin" "$work/names/$turned"
cp "$work/me17.bin" "$work/names/$notutf8"
cp "$work/me17.bin" "$work/names/$hidden"
printf '%s: Прошивка Bosch ME(G)17.9.11(13) распакована\n' \
  "$work/names-out/ecafretni\\u202Egnp_full.bin" "$work/names-out/dump\\xFF_full.bin" \
  "$work/names-out/dump\\u200B_full.bin" >"$work/want"
check shown-names 0 "$work/want" "$work/empty" -- \
  unpack -d "$work/names-out" "$work/names/$turned" "$work/names/$notutf8" "$work/names/$hidden"
cmp "$work/me17.want" "$work/names-out/dump"$'\xff'"_full.bin" ||
  fail "shown-names: the image is not under the file's own name"

passed "all end-to-end checks passed"
