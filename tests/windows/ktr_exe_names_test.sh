#!/usr/bin/env bash
# What a Windows user types reaching the right files through ktr.exe under wine: wildcards that
# ktr.exe expands itself, names with half of a UTF-16 surrogate pair, paths longer than Windows'
# old limit, and a target another program holds.
# Usage: ktr_exe_names_test.sh KTR.EXE WINE-TEST-TOOL.EXE WINE-RUN...
set -u

exe=$1 tool=$2
shift 2
wine_run=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# windows NAME EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR -- program and arguments...
windows() { expect "$1" "$2" "$3" "$4" -- "${wine_run[@]}" "${@:6}"; }

# The file layer attaches the system's own words to every failure (win32_file_tests shows that);
# whether ktr prints them after a code without a message of its own is asked of this build once,
# and every row then expects exactly that form. Wine words them its own way.
"${wine_run[@]}" "$exe" info 'f*\b.bin' 2>&1 >/dev/null | grep -q '123 (' && texts=1 || texts=0
io_error() {
  if [ "$texts" = 1 ]; then echo "I/O error $1 ($2)"; else echo "I/O error $1."; fi
}
e123=$(io_error 123 "Invalid name.")

done5=" Прошивка Bosch M(G)7.9.8 распакованa."
# ktr info's description of a kind 5 dump, after its name.
describe5=$'  kind 5: Bosch M(G)7.9.8...\n  input size: 786432 bytes (0xC0000)\n  image length: 851968 bytes (0xD0000)\n  region A: input 0x008000-0x0BFFFF -> output 0x018000-0x0CFFFF, 753664 bytes\n  region B: input 0x000000-0x007FFF -> output 0x000000-0x007FFF, 32768 bytes\n'

head -c 786432 /dev/urandom >dump.bin
mkdir files
for name in b.bin A.bin c.BIN прошивка.bin "🚗 dump.bin" -x.bin .hidden.bin; do
  cp dump.bin "files/$name"
done
mkdir files/folder.bin
printf 'notes' >files/notes.txt

# Wildcards: every matching file in the order of names (case aside), with the pattern's folder
# as written; folders and hidden files are left out, as cmd's own commands leave them out.
mkdir out
windows wildcard-batch 0 \
  "out\\A_full.bin:$done5"$'\n'"out\\b_full.bin:$done5"$'\n'"out\\c_full.bin:$done5"$'\n' "" -- \
  "$exe" unpack -d out 'files\?.*'
for name in A b c; do
  cmp -s <(head -c 32768 dump.bin) <(head -c 32768 "out/${name}_full.bin") ||
    fail "wildcard-batch: out/${name}_full.bin is not the image of its dump"
done
windows wildcard-names 0 \
  "files/-x.bin"$'\n'"$describe5"$'\n'"files/A.bin"$'\n'"$describe5"$'\n'"files/b.bin"$'\n'"$describe5"$'\n'"files/c.BIN"$'\n'"$describe5"$'\n'"files/прошивка.bin"$'\n'"$describe5"$'\n'"files/🚗 dump.bin"$'\n'"$describe5" \
  "" -- "$exe" info 'files/*.bin'
windows wildcard-no-match 2 "" "ktr: files\\*.nothing: File not found."$'\n' -- \
  "$exe" info 'files\*.nothing'
# "Z:name" lies in drive Z's current folder, which under wine is the Linux one. A "?" next to a
# dot may match no character at all, as Windows and Debian 13's wine have it, so it stands inside
# the extension here, where it means one character everywhere.
windows wildcard-drive-relative 0 "Z:files\\b.bin"$'\n'"$describe5" "" -- \
  "$exe" info 'Z:files\b.b?n'
windows wildcard-absolute 0 "Z:$work/files/b.bin"$'\n'"$describe5" "" -- \
  "$exe" info "Z:$work/files/b.b?n"
# A wildcard in a folder is not expanded; Windows refuses such a name.
windows wildcard-in-folder 2 "" "ktr: f*\\b.bin: $e123"$'\n' -- \
  "$exe" info 'f*\b.bin'

# Options and their values are never expanded: a pattern as an output name would pick a file to
# replace. After "--" every argument is a file name.
cp dump.bin kept.img
windows wildcard-output 2 "" "ktr: *.img: $e123"$'\n' -- \
  "$exe" unpack --force files/b.bin -o '*.img'
windows wildcard-output-cluster 2 "" "ktr: *.img: $e123"$'\n' -- \
  "$exe" unpack files/b.bin -fo '*.img'
windows wildcard-output-joined 2 "" "ktr: *.img: $e123"$'\n' -- \
  "$exe" unpack --force files/b.bin '--output=*.img'
cmp -s dump.bin kept.img || fail "wildcard-output: kept.img was replaced"
windows wildcard-dir 2 "" "ktr: o*\\b_full.bin: $e123"$'\n' -- \
  "$exe" unpack -d 'o*' files/b.bin
windows wildcard-after-dashes 0 "out\\-x_full.bin:$done5"$'\n' "" -- \
  "$exe" unpack -d out -- 'files\-*.bin'
# What a wildcard produced is always a file name: a file named --force in the folder must not
# become the option and replace an image that exists.
mkdir dashes dashes-out
cp dump.bin dashes/a.bin
head -c 100 /dev/urandom >dashes/--force
printf 'kept' >dashes-out/a_full.bin
cd dashes || exit 1
windows wildcard-dash-name 2 "" \
  "ktr: .\\--force: Прошивка имеет неверный размер (100 bytes; accepted sizes: 950272, 2029568, 458720, 1625088, 786432)"$'\n'"ktr: ..\\dashes-out\\a_full.bin: Output file exists; use --force to replace it."$'\n' -- \
  "$exe" unpack -d '..\dashes-out' '*'
cd "$work" || exit 1
[ "$(cat dashes-out/a_full.bin)" = kept ] || fail "wildcard-dash-name: a_full.bin was replaced"
rm -r dashes dashes-out
leftovers=$(find . -name '*\**' -o -name '~k*')
[ -z "$leftovers" ] || fail "wildcard rows left $leftovers"

# Half of a surrogate pair has no UTF-8 form: the argument is refused, never changed into U+FFFD
# (which would make "a\ud800.bin" and "a\udc00.bin" one name).
surrogate="ktr: a�.bin: the name holds an unpaired UTF-16 surrogate (shown as �), which ktr cannot pass on unchanged; rename the file."$'\n'
windows surrogate-high 64 "" "$surrogate" -- "$tool" run "$exe" info 'a\ud800.bin'
windows surrogate-low 64 "" "$surrogate" -- "$tool" run "$exe" unpack files/b.bin -o 'a\udc00.bin'
windows surrogate-pair-reversed 64 "" "${surrogate//a�/a��}" -- \
  "$tool" run "$exe" unpack -d 'a\udc00\ud800.bin' files/b.bin
windows surrogate-pair 0 "files/🚗 dump.bin"$'\n'"$describe5" "" -- \
  "$tool" run "$exe" info 'files/\ud83d\ude97 dump.bin'
[ -z "$(find . -name 'a*.bin')" ] || fail "surrogate rows wrote $(find . -name 'a*.bin')"

# Spellings that Windows reads as one name: "/" for "\", "." and "..", trailing dots and spaces.
windows spellings 0 "${done5# }"$'\n' "" -- "$exe" unpack files/b.bin -o 'out/./none/../spelled.img. '
[ -f out/spelled.img ] || fail "spellings: out/spelled.img was not written: $(ls out)"

# Paths far longer than Windows' old limit of 260 characters, through the extended-length form.
# Wine has no such limit, so this shows only that such paths reach their file.
long=$(printf 'f%.0s' {1..120})
mkdir -p "$long/$long/$long"
windows long-path 0 "$long\\$long\\$long\\dump_full.bin:$done5"$'\n' "" -- \
  "$exe" unpack -d "$long\\$long\\$long" dump.bin
cmp -s <(head -c 32768 dump.bin) <(head -c 32768 "$long/$long/$long/dump_full.bin") ||
  fail "long-path: the image is not there"

# A target that another program holds for good: after a second of retries the system's code and
# its own words, the file untouched and nothing left over.
cp dump.bin held.img
"${wine_run[@]}" "$tool" hold held.img held.marker 6000 &
holder=$!
for _ in $(seq 100); do [ -e held.marker ] && break; sleep 0.1; done
[ -e held.marker ] || fail "held: the file could not be held"
windows held 2 "" "ktr: held.img: $(io_error 32 "Sharing violation.")"$'\n' -- \
  "$exe" unpack --force files/b.bin -o held.img
wait "$holder"
cmp -s dump.bin held.img || fail "held: held.img was changed"
[ -z "$(find . -name '~k*')" ] || fail "held: left $(find . -name '~k*')"

passed "ktr.exe names under wine: all checks passed"
