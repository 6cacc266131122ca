#!/usr/bin/env bash
# One address floods the server with connections that never finish their request (a slowloris,
# 600 of them, as many as a busy address could open), and a second address (127.0.0.2) asks for a
# small archive meanwhile: its answers' status and median time (curl's time_total), without the
# flood and during it, for the news server and, side by side, for nginx serving the same folder
# (its default settings, one worker: the peer that a maker would put in front). For the news
# server also what /healthz says the flood holds and how often it was refused, and a row for it
# with the per-address and waiting limits lifted (what the server did before it had them: the
# flood then takes every one of its 512 connections).
# Usage: bench/admission/run.sh [CONNECTIONS]   (environment: QFU_BENCH_RUNS=21)
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
flood=${1:-600}
runs=${QFU_BENCH_RUNS:-21}
bench_ensure_program "$QFU_BUILD/tools/news-server/news-server"
ulimit -n 4096

server_pid= open_pid= nginx_pid=
BENCH_PIDS="server_pid open_pid nginx_pid"
work=$(mktemp -d)
trap bench_end_session EXIT
mkdir -p "$work/archives" "$work/nginx"
head -c 65536 /dev/urandom >"$work/archives/small.zip"

"$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 --archives "$work/archives" \
  </dev/null >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
ours=$(sed -n 's/^listening on 127.0.0.1://p' "$work/server.out" | head -1)
"$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 --archives "$work/archives" \
  --max-connections-per-address 100000 --max-waiting 100000 </dev/null >"$work/open.out" 2>"$work/open.err" &
open_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/open.out" 2>/dev/null && break; sleep 0.1; done
unlimited=$(sed -n 's/^listening on 127.0.0.1://p' "$work/open.out" | head -1)

peer=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$peer; root $work/archives; }
}
CONF
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
sleep 0.5

# Prints "CODES MEDIAN_MS MIN_MS MAX_MS" of RUNS GETs of small.zip from 127.0.0.2 to PORT.
second_address() {
  local port=$1 i
  for i in $(seq "$runs"); do
    curl -s -o /dev/null --max-time 10 --interface 127.0.0.2 -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$port/small.zip" || true
  done | sort -k2 -n | awk '{code[$1]++; t[NR]=$2*1000} END {
      for (c in code) codes = codes c "x" code[c] " ";
      printf "%s%.2f %.2f %.2f", codes, t[int((NR+1)/2)], t[1], t[NR]}'
}

trap '' PIPE
flood_fds=()
open_flood() {
  local port=$1 i fd
  for i in $(seq "$flood"); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port" || continue
    printf 'GET /small.zip HTTP/1.1\r\nHost: x\r\n' >&"$fd" 2>/dev/null || true
    flood_fds+=("$fd")
  done
}
close_flood() {
  local fd
  for fd in "${flood_fds[@]}"; do exec {fd}>&-; done
  flood_fds=()
}

printf '%-22s %-30s %-30s\n' server "quiet: codes median min max ms" "flood of $flood: same"
for name in news-server unlimited nginx; do
  port=$ours
  [ "$name" = unlimited ] && port=$unlimited
  [ "$name" = nginx ] && port=$peer
  quiet=$(second_address "$port")
  open_flood "$port"
  sleep 1
  busy=$(second_address "$port")
  if [ "$name" = news-server ]; then
    health=$(curl -s --interface 127.0.0.3 "http://127.0.0.1:$port/healthz")
  fi
  close_flood
  printf '%-22s %-30s %-30s\n' "$name" "$quiet" "$busy"
done
echo "news-server's /healthz during the flood: $health"
grep -m1 'refused' "$work/server.err" || true
