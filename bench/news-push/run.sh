#!/usr/bin/env bash
# A push to 10,000 WebSocket clients: the news server (its "push" line: the catalogue read again
# and both lists sent to every client) against a plain broadcast server of Node with Debian's
# node-ws (broadcast-server.js: the same two messages, each built once, written to every client).
# qfu_bench_news_push (push_clients.cpp) starts the server, opens the clients and prints, per push,
# the milliseconds from the push to the firmware list's receipt by half the clients and by the last.
# The servers alternate, QFU_BENCH_RUNS times (default 3), QFU_BENCH_PUSHES pushes (5) each run.
# Usage: bench/news-push/run.sh [CLIENTS]
#   QFU_BENCH_SERVER_CPUS, QFU_BENCH_CLIENT_CPUS: taskset lists (2-7, 8-13); QFU_BENCH_THREADS: the
#   news server's --threads (default: the server's CPUs; "none" leaves the option out, for a build
#   that predates it); QFU_BENCH_NEWS_SERVER: another news-server program to time.
source "$(dirname "$0")/../../scripts/lib/common.sh"
clients=${1:-10000}
runs=${QFU_BENCH_RUNS:-3}
pushes=${QFU_BENCH_PUSHES:-5}
server_cpus=${QFU_BENCH_SERVER_CPUS:-2-7}
client_cpus=${QFU_BENCH_CLIENT_CPUS:-8-13}
bench=$QFU_BUILD/bench/qfu_bench_news_push
server=${QFU_BENCH_NEWS_SERVER:-$QFU_BUILD/tools/news-server/news-server}
if [ ! -x "$bench" ] || [ ! -x "$server" ]; then
  ensure_packages
  build_project >/dev/null
fi
here=$(cd "$(dirname "$0")" && pwd)
catalogue=$QFU_ROOT/tools/news-server/sample-catalogue.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

threads=${QFU_BENCH_THREADS:-$(taskset -c "$server_cpus" nproc)}
threads_option=(--threads "$threads")
client_threads=$(taskset -c "$client_cpus" nproc)
[ "$threads" = none ] && threads_option=()
run_one() {  # NAME SERVER COMMAND...
  local name=$1
  shift
  taskset -c "$client_cpus" "$bench" --clients "$clients" --pushes "$pushes" --threads "$client_threads" -- taskset -c "$server_cpus" "$@" \
    >>"$work/$name" 2>>"$work/log" || { cat "$work/log" >&2; exit 1; }
}
for ((r = 0; r < runs; r++)); do
  run_one news "$server" --catalogue "$catalogue" --stdin-commands --max-connections $((clients + 100)) "${threads_option[@]}"
  NODE_PATH=/usr/share/nodejs run_one node node "$here/broadcast-server.js" "$catalogue"
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }
figure() { awk -v c="$2" '{print $c}' "$work/$1" | "$3"; }
echo "$clients clients, $runs runs of $pushes pushes; server on CPUs $server_cpus (news server: $threads threads), clients on $client_cpus"
printf '%-22s %16s %16s %10s\n' "" "news server" "node ws" "ratio"
for c in 1 2; do
  label=$([ "$c" = 1 ] && echo "p50 (ms)" || echo "max (ms)")
  ours=$(figure news $c median) theirs=$(figure node $c median)
  printf '%-22s %16s %16s %10s\n' "$label median" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
  printf '%-22s %16s %16s\n' "$label spread" "$(figure news $c spread)" "$(figure node $c spread)"
done
