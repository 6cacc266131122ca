#!/usr/bin/env bash
# Where the idle program's resident memory goes, against a bare wish on the same private X server:
# after QFU_IDLE_SECONDS (default 2) of idle, every mapping's resident size from /proc/PID/smaps,
# summed by what it belongs to. With --news the program first gets the sample catalogue from the
# local news server (a net.conf in a private copy of the program folder); without it the program
# folder is used as it is.
#
# A shared library that the bare wish does not map is put down to the program's own dependency
# that pulls it in: libcurl's share is libcurl and every library that only it needs.
# Usage: bench/memory/run.sh [--news] [PROGRAM]
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
news=
[ "${1:-}" = --news ] && { news=1; shift; }
program=${1:-$QFU_APP/quorlen-upgrador}
bench_ensure_program "$program"
idle=${QFU_IDLE_SECONDS:-2}
title=$(program_title)

child= server_pid=
BENCH_PIDS="child server_pid"
bench_start_session

if [ -n "$news" ]; then
  cp -r "$(dirname "$program")" "$work/app"
  program="$work/app/$(basename "$program")"
  "$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 \
    --catalogue "$QFU_ROOT/tools/news-server/sample-catalogue.json" </dev/null >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  address=$(sed -n 's/^listening on \(ws:\/\/\)\{0,1\}//p' "$work/server.out" | head -1)
  printf '{"news": {"server": "%s"}}\n' "$address" >"$work/app/net.conf"
fi
printf 'wm title . {toolkit floor}\n' >"$work/floor.tcl"

# snapshot NAME TITLE COMMAND...: starts it, waits for its window and the idle time, and writes
# "kB path" per mapping to $work/NAME.maps.
snapshot() {
  local name=$1 wanted=$2; shift 2
  "$@" >/dev/null 2>"$work/$name.log" &
  child=$!
  for _ in $(seq 3000); do
    xwininfo -name "$wanted" 2>/dev/null | grep -q 'IsViewable' && break
    sleep 0.005
  done
  sleep "$idle"
  awk '/^[0-9a-f]+-[0-9a-f]+ / {path = (NF >= 6) ? $6 : "[anonymous]"} /^Rss:/ {rss[path] += $2}
       END {for (p in rss) if (rss[p] > 0) print rss[p], p}' "/proc/$child/smaps" >"$work/$name.maps"
  awk '/^Threads:/ {print $2}' "/proc/$child/status" >"$work/$name.threads"
  kill "$child"; wait "$child" 2>/dev/null || true
  child=
}
snapshot floor "toolkit floor" wish "$work/floor.tcl"
snapshot program "$title" "$program"

# The libraries that come with each of the program's direct needs: "library need" lines.
resolve() { ldd "$1" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | xargs -r readlink -f; }
: >"$work/owners"
for need in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  lib=$(ldd "$program" | awk -v n="$need" '$1 == n {print $3}' | xargs -r readlink -f)
  [ -n "$lib" ] || continue
  { echo "$lib"; resolve "$lib"; } | sort -u | sed "s|\$| $need|" >>"$work/owners"
done
cut -d' ' -f2 "$work/floor.maps" | xargs -r readlink -f 2>/dev/null | sort -u >"$work/floor.libs"

total() { awk '{s += $1} END {print s + 0}' "$1"; }
echo "resident memory after ${idle} s idle: program $(total "$work/program.maps") kB ($(cat "$work/program.threads") threads)," \
  "wish $(total "$work/floor.maps") kB; the program's mappings by owner (kB):"
while read -r kb path; do
  real=$(readlink -f "$path" 2>/dev/null || echo "$path")
  if [ "$real" = "$(readlink -f "$program")" ]; then
    owner="the program's own code and data"
  elif [[ $path == "[heap]" ]]; then
    owner="the main heap"
  elif [[ $path == "[anonymous]" ]]; then
    owner="anonymous mappings (thread stacks, other threads' allocators, large allocations)"
  elif [[ $path == \[* ]]; then
    owner="kernel-provided $path"
  elif grep -qx "$real" "$work/floor.libs"; then
    owner="libraries a bare wish maps too (Tcl, Tk, X, C library)"
  elif [[ $path == *.so* ]]; then
    needs=$(awk -v lib="$real" '$1 == lib {print $2}' "$work/owners" | sort -u | tr '\n' ' ')
    case $(echo "$needs" | wc -w) in
      0) owner="loaded at run time (the drop extension, the icon reader and what they need)" ;;
      1) owner="${needs% } and the libraries only it needs" ;;
      *) owner="needed by several: $needs" ;;
    esac
  else
    owner="other files ($path)"
  fi
  echo "$kb|$owner"
done <"$work/program.maps" | awk -F'|' '{s[$2] += $1} END {for (o in s) printf "%8d  %s\n", s[o], o}' | sort -rn
echo "wish's own mappings (kB):"
awk '{if ($2 == "[heap]") k = "the main heap"; else if ($2 == "[anonymous]") k = "anonymous mappings";
      else if ($2 ~ /^\[/) k = "kernel-provided"; else k = "files (libraries, wish, fonts)"; s[k] += $1}
     END {for (k in s) printf "%8d  %s\n", s[k], k}' "$work/floor.maps" | sort -rn
