#!/usr/bin/env bash
# The news server as a file server against nginx (one worker, keep-alive, sendfile on), both
# serving the same folder on loopback and pinned to the same single core, the clients on others:
#   - wrk, 100 clients kept alive, for a 24 KB and a 10 MiB archive: requests per second;
#   - 50 curl downloads at once of a 60 MB archive: the time until the last has ended (every
#     byte counted).
# Every client comes from 127.0.0.1: the news server's limits per address and for downloads are
# raised above the clients' numbers (nginx has none).
# The two servers alternate, QFU_BENCH_RUNS times (default 3); medians, spreads and the ratios
# pair by pair are printed (ours / nginx's).
# Usage: bench/news-server/run.sh   [QFU_BENCH_SERVER_CPU=2] [QFU_BENCH_CLIENT_CPUS=3-6]
#        [QFU_BENCH_SECONDS=10] [QFU_BENCH_SERVER_ARGS="--threads 1"]
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
runs=${QFU_BENCH_RUNS:-3}
seconds=${QFU_BENCH_SECONDS:-10}
server_cpu=${QFU_BENCH_SERVER_CPU:-2}
client_cpus=${QFU_BENCH_CLIENT_CPUS:-3-6}
program=$QFU_BUILD/tools/news-server/news-server
bench_ensure_program "$program"
for tool in wrk curl /usr/sbin/nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/packages-test.txt installs it" >&2; exit 1; }
done

work=$(mktemp -d)
ours_pid= nginx_pid=
trap 'for p in $ours_pid $nginx_pid; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/archives"
head -c $((24 * 1024)) /dev/urandom >"$work/archives/small.zip"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/archives/medium.zip"
head -c $((60 * 1000 * 1000)) /dev/urandom >"$work/archives/large.zip"
cat "$work"/archives/*.zip >/dev/null  # both read from the page cache
echo '{"news": [], "firmwares": []}' >"$work/catalogue.json"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_timeout 15s; keepalive_requests 1000;
  types { application/zip zip; }
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$nginx_port backlog=4096; root $work/archives; }
}
CONF
taskset -c "$server_cpu" /usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
# shellcheck disable=SC2086  # the extra arguments are words
taskset -c "$server_cpu" "$program" --host 127.0.0.1 --port 0 --catalogue "$work/catalogue.json" \
  --archives "$work/archives" --max-connections-per-address 512 --max-downloads 400 ${QFU_BENCH_SERVER_ARGS:-} \
  </dev/null >"$work/ours.out" 2>&1 &
ours_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/ours.out" 2>/dev/null && break; sleep 0.1; done
ours=$(sed -n 's/^listening on //p' "$work/ours.out")
nginx=127.0.0.1:$nginx_port
for address in "$ours" "$nginx"; do
  for _ in $(seq 100); do curl -sf -o /dev/null "http://$address/small.zip" && break; sleep 0.1; done
  curl -sf -o /dev/null "http://$address/small.zip" || { echo "no answer from $address" >&2; exit 1; }
done

rps() {  # ADDRESS FILE: requests per second of wrk with 100 clients
  taskset -c "$client_cpus" wrk -t4 -c100 -d"${seconds}s" "http://$1/$2" | awk '/^Requests\/sec:/ {print $2}'
}
downloads() {  # ADDRESS: milliseconds for 50 downloads at once of the 60 MB archive
  local t0 t1 bytes pids=()
  t0=$(date +%s%N)
  for i in $(seq 50); do
    taskset -c "$client_cpus" curl -s -o /dev/null -w '%{size_download}\n' "http://$1/large.zip" >"$work/dl.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$(date +%s%N)
  bytes=$(cat "$work"/dl.* | awk '{s += $1} END {printf "%.0f", s}')
  [ "$bytes" = $((50 * 60 * 1000 * 1000)) ] || { echo "downloads from $1: $bytes bytes, not all" >&2; exit 1; }
  echo $(((t1 - t0) / 1000000))
}

for _ in $(seq "$runs"); do
  for kind in ours nginx; do
    address=$ours; [ "$kind" = nginx ] && address=$nginx
    rps "$address" small.zip >>"$work/$kind-small.txt"
    rps "$address" medium.zip >>"$work/$kind-medium.txt"
    downloads "$address" >>"$work/$kind-large.txt"
  done
done

stats() { sort -g | awk '{a[NR]=$1} END {printf "%.0f (%.0f-%.0f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
ratio() { paste -d' ' "$work/ours-$1.txt" "$work/nginx-$1.txt" | awk '{print $1 / $2}' | sort -g |
  awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
echo "news-server against nginx, one core each ($server_cpu), clients on $client_cpus; $runs interleaved runs: median (min-max)"
echo "24 KB, wrk 100 clients: ours $(stats <"$work/ours-small.txt") req/s, nginx $(stats <"$work/nginx-small.txt") req/s; ratio $(ratio small)"
echo "10 MiB, wrk 100 clients: ours $(stats <"$work/ours-medium.txt") req/s, nginx $(stats <"$work/nginx-medium.txt") req/s; ratio $(ratio medium)"
echo "60 MB, 50 downloads at once: ours $(stats <"$work/ours-large.txt") ms, nginx $(stats <"$work/nginx-large.txt") ms; ratio $(ratio large)"
