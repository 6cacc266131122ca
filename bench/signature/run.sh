#!/usr/bin/env bash
# The program's check of a 64 MiB file's minisign signature (qfu_bench_verify, the function that a
# remote upgrade calls, as a whole process) against `minisign -V` on the same file, side by side:
# a random file, a key pair made for the run, the file signed with the prehashed algorithm
# (minisign's default) and the legacy one (-l), each checked by the two in turn, QFU_BENCH_RUNS
# times (default 11), A B A B. Prints the wall time of each (median, min-max), the ratio pair by
# pair and the peak resident memory; the page cache holds the file throughout.
# Usage: bench/signature/run.sh [MIB]
source "$(dirname "$0")/../../scripts/lib/common.sh"
runs=${QFU_BENCH_RUNS:-11}
mib=${1:-64}
verify=$QFU_BUILD/bench/qfu_bench_verify
if [ ! -x "$verify" ] || ! command -v minisign >/dev/null; then
  ensure_packages
  build_project >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/keys"
minisign -G -W -p "$work/keys/bench.pub" -s "$work/bench.key" >/dev/null
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/archive.zip"
minisign -S -s "$work/bench.key" -m "$work/archive.zip" -x "$work/prehashed.minisig" -t "name:Bench" >/dev/null
minisign -S -l -s "$work/bench.key" -m "$work/archive.zip" -x "$work/legacy.minisig" -t "name:Bench" >/dev/null

# timed LOG COMMAND...: appends "milliseconds peak-kB" of one run to LOG; fails when the command does.
timed() {
  local log=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $(cat "$work/time.out")" >>"$log"
}
stats() { sort -g | awk '{a[NR]=$1} END {printf "%.1f (%.1f-%.1f)", a[int((NR+1)/2)], a[1], a[NR]}'; }

echo "signature check of a $mib MiB file, the program against minisign -V, $runs interleaved runs: median (min-max)"
for algorithm in prehashed legacy; do
  sig="$work/$algorithm.minisig"
  timed "$work/warm" "$verify" "$work/keys" "$sig" "$work/archive.zip"
  timed "$work/warm" minisign -V -p "$work/keys/bench.pub" -x "$sig" -m "$work/archive.zip"
  for _ in $(seq "$runs"); do
    timed "$work/ours-$algorithm" "$verify" "$work/keys" "$sig" "$work/archive.zip"
    timed "$work/minisign-$algorithm" minisign -V -p "$work/keys/bench.pub" -x "$sig" -m "$work/archive.zip"
  done
  ours=$work/ours-$algorithm theirs=$work/minisign-$algorithm
  echo "$algorithm: program $(awk '{print $1 / 1000}' "$ours" | stats) ms, minisign $(awk '{print $1 / 1000}' "$theirs" | stats) ms;" \
    "ratio pair by pair $(paste -d' ' "$ours" "$theirs" | awk '{print $1 / $3}' | sort -g |
      awk '{a[NR]=$1} END {printf "%.3f (%.3f-%.3f)", a[int((NR+1)/2)], a[1], a[NR]}')"
  echo "        peak resident memory: program $(cut -d' ' -f2 "$ours" | stats) kB, minisign $(cut -d' ' -f2 "$theirs" | stats) kB"
done
