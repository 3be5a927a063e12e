#!/usr/bin/env bash
# Times `ktr unpack` against `cp` of the same compact file on /dev/shm, whole processes, and
# reports ktr's peak memory. Goal: within 2x of cp for every kind, peak memory under 8 MB.
# Usage: bench/ktr_vs_cp.sh path/to/ktr
set -euo pipefail

ktr=$(realpath "${1:?usage: $0 path/to/ktr}")
work=$(mktemp -d /dev/shm/ktr-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

sizes=(950272 2029568 458720 1625088 786432)
printf '%-5s %12s %12s %7s %12s\n' kind "ktr (ms)" "cp (ms)" ratio "peak (KiB)"
for kind in 1 2 3 4 5; do
  in="$work/kind$kind.bin"
  head -c "${sizes[kind - 1]}" /dev/urandom >"$in"
  hyperfine -N --warmup 20 --min-runs 200 --export-csv "$work/times.csv" \
    "$ktr unpack $in -o $work/full.bin --force" "cp $in $work/copy.bin" >/dev/null
  peak=$(/usr/bin/time -f %M "$ktr" unpack "$in" -o "$work/full.bin" --force 2>&1 >/dev/null | tail -n 1)
  awk -F, -v kind="$kind" -v peak="$peak" 'NR == 2 { k = $2 } NR == 3 { c = $2 }
    END { printf "%-5s %12.3f %12.3f %7.2f %12s\n", kind, k * 1000, c * 1000, k / c, peak }' \
    "$work/times.csv"
done
