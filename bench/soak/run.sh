#!/usr/bin/env bash
# The whole program for a stretch of catalogue and port-watcher rounds (ten minutes by default)
# against the local news server: its thread count and resident memory are sampled every 30 s and
# must stay flat.
# Usage: bench/soak/run.sh [SECONDS]   (environment: QFU_SOAK_EVERY=30)
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
seconds=${1:-600}
every=${QFU_SOAK_EVERY:-30}
ensure_packages
build_project | tail -n 1

app_pid= server_pid=
BENCH_PIDS="app_pid server_pid"
bench_start_session

# A private copy of the program folder, so that its net.conf can point at this run's server.
cp -r "$QFU_APP" "$work/app"
"$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 \
  --catalogue "$QFU_ROOT/tools/news-server/sample-catalogue.json" </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^listening on \(ws:\/\/\)\{0,1\}//p' "$work/server.out" | head -1)
printf '{"news": {"server": "%s"}}\n' "$address" >"$work/app/net.conf"

"$work/app/quorlen-upgrador" 2>"$work/app.log" &
app_pid=$!

sample() { awk '/^Threads:/ {t=$2} /^VmRSS:/ {r=$2} END {print t, r}' "/proc/$app_pid/status"; }
echo "server $address; sampling every ${every}s for ${seconds}s"
printf '%8s %8s %10s\n' seconds threads rss_kB
elapsed=0
sleep 5
: >"$work/samples"
while [ "$elapsed" -le "$seconds" ]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended" >&2; cat "$work/app.log" >&2; exit 1; }
  read -r threads rss < <(sample)
  printf '%8d %8d %10d\n' "$elapsed" "$threads" "$rss" | tee -a "$work/samples"
  sleep "$every"
  elapsed=$((elapsed + every))
done
awk 'NR==1 {t0=$2; r0=$3} {if ($2>tm) tm=$2; if ($3>rm) rm=$3; t=$2; r=$3}
     END {printf "threads: first %d, last %d, max %d; rss: first %d kB, last %d kB, max %d kB (%+.1f%%)\n",
                 t0, t, tm, r0, r, rm, (r-r0)*100.0/r0}' "$work/samples"
grep -q 'Subthread error' "$work/app.log" && echo "warning: a worker failed during the run" || true
