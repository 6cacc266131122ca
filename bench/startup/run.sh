#!/usr/bin/env bash
# Start-up cost of the window against the toolkit's floor, in one run on one private X server:
#   - time from start to the window mapped (viewable), median of several starts;
#   - resident memory (VmRSS) after about 2 s idle;
# for quorlen-upgrador and for a bare wish opening one empty window. Prints both and their ratio.
# Usage: bench/startup/run.sh [PROGRAM] (default: the dev build's program folder, built if missing)
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
program=${1:-$QFU_APP/quorlen-upgrador}
bench_ensure_program "$program"
runs=${QFU_BENCH_RUNS:-5}
title=$(program_title)

child=
BENCH_PIDS="child"
bench_start_session

printf 'wm title . {toolkit floor}\n' >"$work/floor.tcl"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# measure NAME TITLE COMMAND...: prints "ms kB" for one start.
measure() {
  local name=$1 wanted=$2; shift 2
  local start end
  start=$(now_ms)
  "$@" >/dev/null 2>"$work/$name.log" &
  child=$!
  for _ in $(seq 3000); do
    xwininfo -name "$wanted" 2>/dev/null | grep -q 'IsViewable' && break
    sleep 0.005
  done
  end=$(now_ms)
  xwininfo -name "$wanted" 2>/dev/null | grep -q 'IsViewable' || { echo "$name: no window" >&2; cat "$work/$name.log" >&2; exit 1; }
  sleep 2
  local rss
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$child/status")
  kill "$child"; wait "$child" 2>/dev/null || true
  child=
  echo "$((end - start)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$work/program.txt"; : >"$work/floor.txt"
for _ in $(seq "$runs"); do
  measure program "$title" "$program" >>"$work/program.txt"
  measure floor "toolkit floor" wish "$work/floor.tcl" >>"$work/floor.txt"
done

p_ms=$(cut -d' ' -f1 "$work/program.txt" | median); p_kb=$(cut -d' ' -f2 "$work/program.txt" | median)
f_ms=$(cut -d' ' -f1 "$work/floor.txt" | median); f_kb=$(cut -d' ' -f2 "$work/floor.txt" | median)
echo "start-up to window mapped, median of $runs (ms):  program $p_ms  wish $f_ms  ratio $(awk "BEGIN {printf \"%.2f\", $p_ms / $f_ms}")"
echo "resident memory after 2 s idle, median (kB):   program $p_kb  wish $f_kb  ratio $(awk "BEGIN {printf \"%.2f\", $p_kb / $f_kb}")"
