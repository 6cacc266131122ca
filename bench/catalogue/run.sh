#!/usr/bin/env bash
# The catalogue at scale against the sample catalogue, in one run on one private X server: for
# each, the local news server serves it, the whole program (a private copy of its folder, with a
# net.conf for this server) shows it, and a probe in a bare wish reads the program's list box:
#   - filled: from the program's start until the firmware list holds every entry; the large
#     catalogue instead comes as a push while the program shows the sample one, and is timed
#     from the push until the list holds every entry (the rounds run once a second), and from
#     the server's "pushed" line (the file read again and handed to the connection: the
#     message's departure) until then;
#   - send round trip while the rounds go on (median and maximum), a measure of responsiveness;
#   - processor time per second of the idle program over QFU_IDLE_SECONDS (default 10) after the
#     list was filled, and its resident memory at the end.
# The two alternate, QFU_BENCH_RUNS times (default 3); medians are printed.
# Usage: bench/catalogue/run.sh [ENTRIES]   (default 10000)
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
entries=${1:-10000}
runs=${QFU_BENCH_RUNS:-3}
idle=${QFU_IDLE_SECONDS:-10}
program=$QFU_APP/quorlen-upgrador
bench_ensure_program "$program"
here=$(cd "$(dirname "$0")" && pwd)

app_pid= server_pid=
BENCH_PIDS="app_pid server_pid"
bench_start_session

"$here/make-catalogue.sh" "$entries" >"$work/large.json"
cp "$QFU_ROOT/tools/news-server/sample-catalogue.json" "$work/sample.json"
sample_rows=$(grep -c '"name"' "$work/sample.json")
cp -r "$QFU_APP" "$work/app"
rm -f "$work/app/net.conf"
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }

# measure NAME ROWS: one run; appends "filled_ms fill_send_max_us send_median_us send_max_us
# cpu_per_s rss_kB sent_to_filled_ms" (fill_send_max_us: the slowest send round trip while a
# pushed list was filled).
# The large catalogue is pushed while the sample one is shown.
measure() {
  local name=$1 rows=$2
  cp "$work/sample.json" "$work/served.json"
  rm -f "$work/server.in"
  mkfifo "$work/server.in"
  "$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 --stdin-commands --catalogue "$work/served.json" \
    <"$work/server.in" >"$work/server.out" 2>&1 &
  server_pid=$!
  exec 7>"$work/server.in"  # held open, so that the server's input does not end
  for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  local address
  address=$(sed -n 's/^listening on \(ws:\/\/\)\{0,1\}//p' "$work/server.out" | head -1)
  printf '{"news": {"server": "%s"}}\n' "$address" >"$work/app/net.conf"
  "$work/app/quorlen-upgrador" >/dev/null 2>"$work/app.log" &
  app_pid=$!
  local push=()
  if [ "$name" = large ]; then
    cp "$work/large.json" "$work/served.json"
    push=("$work/server.in" "$rows" "$work/server.out")
    rows=$sample_rows
  fi
  wish "$here/probe.tcl" "$rows" 3 "${push[@]}" >"$work/probe.out" 2>&1 || { cat "$work/probe.out" "$work/app.log" >&2; exit 1; }
  local t0 t1 rss
  t0=$(cpu_ticks)
  sleep "$idle"
  t1=$(cpu_ticks)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
  kill "$app_pid" "$server_pid"; wait "$app_pid" "$server_pid" 2>/dev/null || true
  exec 7>&-
  app_pid= server_pid=
  echo "$(awk '/^pushed/ {p = $2; q = $3} /^filled/ {f = $2} END {print (p != "") ? p " " q : f " -"}' "$work/probe.out")" \
    "$(awk '/^send_us/ {print $2, $3}' "$work/probe.out")" \
    "$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.4f", (b - a) / hz / s}') $rss" \
    "$(awk '/^sent/ {s = $2} END {print (s != "") ? s : "-"}' "$work/probe.out")" >>"$work/$name.txt"
}

: >"$work/sample.txt"; : >"$work/large.txt"
for _ in $(seq "$runs"); do
  measure sample "$sample_rows"
  measure large "$entries"
done

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
bytes=$(stat -c %s "$work/large.json")
echo "catalogue of $entries entries ($bytes bytes) against the sample ($sample_rows entries); medians of $runs runs each"
printf '%-44s %14s %14s\n' "" sample "$entries entries"
printf '%-44s %14s %14s\n' "list filled after start / after the push (ms)" "$(column sample 1)" "$(column large 1)"
printf '%-44s %14s %14s\n' "list filled after the server sent it (ms)" - "$(column large 7)"
printf '%-44s %14s %14s\n' "slowest send round trip while filling (us)" - "$(column large 2)"
printf '%-44s %14s %14s\n' "send round trip when idle, median (us)" "$(column sample 3)" "$(column large 3)"
printf '%-44s %14s %14s\n' "send round trip when idle, maximum (us)" "$(column sample 4)" "$(column large 4)"
printf '%-44s %14s %14s\n' "idle processor time (share of a core)" "$(column sample 5)" "$(column large 5)"
printf '%-44s %14s %14s\n' "resident memory at the end (kB)" "$(column sample 6)" "$(column large 6)"
s_rss=$(column sample 6); l_rss=$(column large 6)
awk -v s="$s_rss" -v l="$l_rss" -v b="$bytes" 'BEGIN {printf "resident memory above the sample: %d kB, %.1f times the message size\n", l - s, (l - s) * 1024 / b}'
echo "per run (filled_ms fill_send_max_us send_median_us send_max_us cpu_per_s rss_kB sent_to_filled_ms):"
sed 's/^/  sample /' "$work/sample.txt"; sed "s/^/  $entries /" "$work/large.txt"
