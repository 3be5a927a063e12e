#!/usr/bin/env bash
# The real ktr on generated dumps: unpack, then pack, gives back each dump; an edit inside a region
# lands at its dump offset; edits outside the regions, wrong sizes and outputs that are the inputs
# are refused. Usage: ktr_pack_end_to_end.sh PATH-TO-KTR
set -u

ktr=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# check NAME EXPECTED-STATUS EXPECTED-STDOUT EXPECTED-STDERR -- ktr arguments...
check() { expect "$1" "$2" "$3" "$4" -- "$ktr" "${@:6}"; }

# poke FILE OFFSET BYTE-IN-OCTAL
poke() { printf '%b' "\\0$3" | dd of="$1" bs=1 seek=$(($2)) conv=notrunc status=none; }

labels=("Bosch Me17.9.X..." "Siemens Sim2K 24x..." "Siemens Simk41-43..." \
  "Siemens Sim2K 141-341..." "Bosch M(G)7.9.8...")
sizes=(950272 2029568 458720 1625088 786432)
for kind in 1 2 3 4 5; do
  head -c "${sizes[kind - 1]}" /dev/urandom >"dump$kind.bin"
  "$ktr" unpack "dump$kind.bin" -o "image$kind.bin" >/dev/null || fail "unpack kind $kind"
  check "round trip kind $kind" 0 "kind $kind (${labels[kind - 1]}): 0 bytes differ from dump$kind.bin"$'\n' "" -- \
    pack "image$kind.bin" "dump$kind.bin" -o "back$kind.bin"
  cmp "dump$kind.bin" "back$kind.bin" || fail "round trip kind $kind: the dump differs"
done

# Kind 4, region C: image 0x080000 is dump 0x03CC00 (cmp counts from 1).
cp image4.bin edited4.bin
poke edited4.bin 0x080000 "$(printf '%03o' $(($(od -An -tu1 -j $((0x080000)) -N1 image4.bin) ^ 0xFF)))"
check "edit in a region" 0 "kind 4 (Siemens Sim2K 141-341...): 1 byte differs from dump4.bin"$'\n' "" -- \
  pack edited4.bin dump4.bin -o packed4.bin
[ "$(cmp -l dump4.bin packed4.bin | awk '{ print $1 - 1 }')" = $((0x03CC00)) ] ||
  fail "edit in a region: not exactly dump byte 0x03CC00 changed"

# Kind 3 keeps 0xFF at 0x01FFEF-0x02000F, between its regions; kind 5 keeps zero at
# 0x008000-0x017FFF.
cp image3.bin edited3.bin
poke edited3.bin 0x01FFEF 000
poke edited3.bin 0x020000 000
poke edited3.bin 0x020001 000
check "edit outside kind 3's regions" 65 "" \
  "ktr: edited3.bin: 3 bytes outside the regions of kind 3 differ from the fill 0xFF and would be lost: 0x01FFEF-0x01FFEF, 0x020000-0x020001. Nothing was written."$'\n' -- \
  pack edited3.bin dump3.bin -o out.bin
cp image5.bin edited5.bin
poke edited5.bin 0x017FFF 001
check "edit in kind 5's zero gap" 65 "" \
  "ktr: edited5.bin: 1 byte outside the regions of kind 5 differs from the fill 0x00 and would be lost: 0x017FFF-0x017FFF. Nothing was written."$'\n' -- \
  pack edited5.bin dump5.bin -o out.bin
[ ! -e out.bin ] || fail "a refused pack wrote out.bin"

# Kind 5's image is 851,968 bytes, longer than its 786,432-byte pre-fill.
head -c 786432 image5.bin >short5.bin
check "wrong image size" 1 "" \
  "ktr: short5.bin: Wrong image size: 786432 bytes; a kind 5 image has 851968 bytes (0xD0000)."$'\n' -- \
  pack short5.bin dump5.bin -o out.bin
# Kinds 2 and 4 have 2 MiB images; the dump decides, so kind 4's image is refused for kind 2.
"$ktr" pack image4.bin dump2.bin -o out.bin >/dev/null 2>&1
[ $? -eq 65 ] || fail "kind 4's image packed into a kind 2 dump"

ln -s dump1.bin link.bin
check "output is the dump through a link" 64 "" \
  "ktr: link.bin is the dump dump1.bin, which pack never replaces, not even with --force"$'\n'"Run with --help for more information."$'\n' -- \
  pack --force image1.bin dump1.bin -o link.bin
check "output is the image" 64 "" \
  "ktr: ./image1.bin is the image image1.bin, which pack never replaces, not even with --force"$'\n'"Run with --help for more information."$'\n' -- \
  pack -f image1.bin dump1.bin -o ./image1.bin
cmp dump1.bin back1.bin || fail "identity refusals: the dump changed"

check "info on an image" 0 "$(cat <<'TEXT'
image5.bin
  full image of kind 5: Bosch M(G)7.9.8...
  input size: 786432 bytes (0xC0000)
  image length: 851968 bytes (0xD0000)
  region A: input 0x008000-0x0BFFFF -> output 0x018000-0x0CFFFF, 753664 bytes
  region B: input 0x000000-0x007FFF -> output 0x000000-0x007FFF, 32768 bytes
  outside the regions: only the fill 0x00
TEXT
)"$'\n' "" -- info image5.bin

[ -z "$(find . -name '.ktr-*')" ] || fail "temporary files left behind"
passed "all pack end-to-end checks passed"
