#!/usr/bin/env bash
# Times `ktr unpack` against `cp` on /dev/shm, whole processes, and reports ktr's peak memory:
# one dump of each kind against cp of that dump, and a batch of 200 dumps in one `ktr unpack -d`
# against one cp of the same 200 files into a folder. Goals: one dump within 1.2x of cp, the batch
# within 1.3x, peak memory under 6 MiB.
#
# The machine may be busy, so the two commands are timed in alternating rounds (hyperfine runs a
# few of each, the order swapped every round) and each round gives one ratio of medians; the
# table shows the median of those ratios, which a slow spell hitting both commands cancels out of.
# Beside it, the ratio of the processor time both spent (user and system, hyperfine's means): it
# leaves out the time spent waiting for a processor, which on a shared machine is most of the
# noise.
#
# Usage: bench/ktr_vs_cp.sh path/to/ktr [rounds]
set -euo pipefail

ktr=$(realpath "${1:?usage: $0 path/to/ktr [rounds]}")
rounds=${2:-15}
work=$(mktemp -d /dev/shm/ktr-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

sizes=(950272 2029568 458720 1625088 786432)
batchSize=200

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# hyperfine's warnings about a noisy machine are expected here; its errors are shown.
timed() {
  hyperfine -N --warmup 2 --runs "$1" --export-csv "$work/t.csv" "$2" "$3" >/dev/null \
    2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
}

# paired LABEL RUNS COMMAND_A COMMAND_B: one table row, A being ktr and B cp.
paired() {
  local label=$1 runs=$2 a=$3 b=$4 round
  : >"$work/ratios" && : >"$work/cpu" && : >"$work/a" && : >"$work/b"
  for ((round = 0; round < rounds; round++)); do
    # Each line: median wall time and mean processor time of A, then of B.
    if ((round % 2 == 0)); then
      timed "$runs" "$a" "$b"
      awk -F, 'NR == 2 { a = $4; ca = $5 + $6 } NR == 3 { b = $4; cb = $5 + $6 }
               END { print a, ca, b, cb }' "$work/t.csv"
    else
      timed "$runs" "$b" "$a"
      awk -F, 'NR == 2 { b = $4; cb = $5 + $6 } NR == 3 { a = $4; ca = $5 + $6 }
               END { print a, ca, b, cb }' "$work/t.csv"
    fi
  done | while read -r ta ca tb cb; do
    echo "$ta" >>"$work/a"
    echo "$tb" >>"$work/b"
    awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }' >>"$work/ratios"
    awk -v a="$ca" -v b="$cb" 'BEGIN { print a / b }' >>"$work/cpu"
  done
  printf '| %-28s | %9.3f | %9.3f | %5.2f | %9.2f |\n' "$label" \
    "$(median <"$work/a" | awk '{ print $1 * 1000 }')" \
    "$(median <"$work/b" | awk '{ print $1 * 1000 }')" "$(median <"$work/ratios")" \
    "$(median <"$work/cpu")"
}

peakKib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

mkdir -p "$work/in" "$work/batch" "$work/out" "$work/copies"
for kind in 1 2 3 4 5; do
  head -c "${sizes[kind - 1]}" /dev/urandom >"$work/in/kind$kind.bin"
done
batch=()
for ((i = 0; i < batchSize; i++)); do
  kind=$((i % 5 + 1))
  cp "$work/in/kind$kind.bin" "$work/batch/dump$i.bin"
  batch+=("$work/batch/dump$i.bin")
done

echo "ktr against cp on /dev/shm: median of $rounds paired rounds (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "| what                         |  ktr (ms) |   cp (ms) | ratio | CPU ratio |"
echo "|------------------------------|----------:|----------:|------:|----------:|"
paired "start-up: --version" 20 "$ktr --version" "cp --version"
peak=0
for kind in 1 2 3 4 5; do
  in="$work/in/kind$kind.bin"
  paired "one dump, kind $kind" 20 "$ktr unpack $in -o $work/out/full.bin --force" \
    "cp $in $work/copies/copy.bin"
  kib=$(peakKib "$ktr" unpack "$in" -o "$work/out/full.bin" --force)
  ((kib > peak)) && peak=$kib
done
paired "batch of $batchSize dumps" 3 "$ktr unpack -d $work/out --force ${batch[*]}" \
  "cp ${batch[*]} $work/copies"
kib=$(peakKib "$ktr" unpack -d "$work/out" --force "${batch[@]}")
((kib > peak)) && peak=$kib
echo
echo "ktr's peak memory (maximum resident set, any of the runs above): $peak KiB"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
