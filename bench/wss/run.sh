#!/usr/bin/env bash
# The cost of TLS on the news connection: `quorlen-upgrador catalogue` (a whole process: connect,
# ask, take the answer, close) against the local news server directly (ws://), through nginx as a
# plain WebSocket proxy, and through nginx over TLS (wss://, a certificate of a CA made here, which
# SSL_CERT_FILE names); beside curl fetching a small file from the same nginx over http and https
# (a whole process too: the peer's TLS connection to the same server). The five alternate,
# QFU_BENCH_RUNS times (default 21); medians and the spread (lowest-highest), in milliseconds.
# Usage: bench/wss/run.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
runs=${QFU_BENCH_RUNS:-21}
program=$QFU_APP/quorlen-upgrador
server_program=$QFU_BUILD/tools/news-server/news-server
[ -x "$program" ] && [ -x "$server_program" ] || { ensure_packages; build_project >/dev/null; }
for tool in openssl nginx curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing (scripts/packages-test.txt)" >&2; exit 1; }
done

server_pid= nginx_pid=
BENCH_PIDS="server_pid nginx_pid"
bench_start_session

# A CA and a certificate for localhost that it signs.
printf '[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = bench CA\n[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n' >"$work/ca.cnf"
printf '[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = localhost\n' >"$work/leaf.cnf"
printf 'basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost\n' >"$work/leaf.ext"
{
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
    -out "$work/ca.pem" -days 2 -config "$work/ca.cnf" -extensions ca
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/leaf.key" \
    -out "$work/leaf.csr" -config "$work/leaf.cnf"
  openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/leaf.pem" -days 2 -extfile "$work/leaf.ext"
} >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }

cp "$QFU_ROOT/tools/news-server/sample-catalogue.json" "$work/catalogue.json"
"$server_program" --host 127.0.0.1 --port 0 --catalogue "$work/catalogue.json" </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
direct=$(sed -n 's/^listening on \(ws:\/\/\)\{0,1\}//p' "$work/server.out" | head -1)
[ -n "$direct" ] || { cat "$work/server.out" >&2; exit 1; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
plain=$(free_port) secure=$(free_port)
mkdir -p "$work/www"
head -c 1024 /dev/urandom >"$work/www/small.bin"
proxy="location = /news { proxy_pass http://$direct/; proxy_http_version 1.1; proxy_set_header Upgrade \$http_upgrade; proxy_set_header Connection \"upgrade\"; }"
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off; client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$plain; root $work/www; $proxy }
  server { listen 127.0.0.1:$secure ssl; root $work/www; ssl_certificate $work/leaf.pem;
           ssl_certificate_key $work/leaf.key; $proxy }
}
CONF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$plain/small.bin" && break; sleep 0.1; done

export SSL_CERT_FILE=$work/ca.pem
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# timed NAME COMMAND...: appends the whole process's time to $work/NAME.
timed() {
  local name=$1; shift
  local start
  start=$(now_ms)
  "$@" >/dev/null 2>"$work/$name.err" || { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
  echo $(($(now_ms) - start)) >>"$work/$name"
}
names=(ws-direct ws-nginx wss-nginx curl-http curl-https)
for _ in $(seq "$runs"); do
  timed ws-direct "$program" catalogue --server "$direct"
  timed ws-nginx "$program" catalogue --server "localhost:$plain/news"
  timed wss-nginx "$program" catalogue --server "wss://localhost:$secure/news"
  timed curl-http curl -sSf -o /dev/null "http://localhost:$plain/small.bin"
  timed curl-https curl -sSf --cacert "$work/ca.pem" -o /dev/null "https://localhost:$secure/small.bin"
done

stats() { sort -n "$work/$1" | awk '{a[NR]=$1} END {printf "median %d ms (%d-%d)", a[int((NR+1)/2)], a[1], a[NR]}'; }
echo "catalogue, $runs runs each, whole processes:"
for name in "${names[@]}"; do printf '  %-11s %s\n' "$name" "$(stats "$name")"; done
