#!/usr/bin/env bash
# Times `ktr pack` of an unpacked image back into its dump against `cp` of the dump, whole
# processes on /dev/shm, and reports ktr's peak memory. Goal: within 1.5x of cp for every kind.
# Usage: bench/ktr_pack_vs_cp.sh path/to/ktr
set -euo pipefail

ktr=$(realpath "${1:?usage: $0 path/to/ktr}")
work=$(mktemp -d /dev/shm/ktr-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

sizes=(950272 2029568 458720 1625088 786432)
printf '%-5s %12s %12s %7s %12s\n' kind "pack (ms)" "cp (ms)" ratio "peak (KiB)"
for kind in 1 2 3 4 5; do
  dump="$work/kind$kind.bin"
  image="$work/kind$kind.img"
  head -c "${sizes[kind - 1]}" /dev/urandom >"$dump"
  "$ktr" unpack "$dump" -o "$image" >/dev/null
  hyperfine -N --warmup 20 --min-runs 200 --export-csv "$work/times.csv" \
    "$ktr pack $image $dump -o $work/packed.bin --force" "cp $dump $work/copy.bin" >/dev/null
  cmp -s "$dump" "$work/packed.bin" || { echo "kind $kind: the packed dump differs" >&2; exit 1; }
  peak=$(/usr/bin/time -f %M "$ktr" pack "$image" "$dump" -o "$work/packed.bin" --force 2>&1 >/dev/null | tail -n 1)
  awk -F, -v kind="$kind" -v peak="$peak" 'NR == 2 { k = $2 } NR == 3 { c = $2 }
    END { printf "%-5s %12.3f %12.3f %7.2f %12s\n", kind, k * 1000, c * 1000, k / c, peak }' \
    "$work/times.csv"
done
