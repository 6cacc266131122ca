#!/usr/bin/env bash
# A remote download at 20 MiB and 64 MiB (the largest archive the program takes) against
# `curl -o` of the same file from the same local file server (bench/download/file_server.cpp,
# which sends each body straight from the file so that the clients are what is timed), in one
# run; the local news server offers the two archives, each entry with its "size" and "sha256", so
# that the program checks both as it streams, with each archive's signature (see below). A 190 MiB archive, past the program's limit, goes
# through the same download function with the limit raised (qfu_bench_download, a whole process
# like curl).
# The whole program (a private copy of its folder, with a net.conf for
# this server) downloads the selected archive after a click on "Upgrade from remote", driven by a
# probe in a bare wish; the archives are random bytes, so the run ends at the extraction.
#   - time: for the program from the click to the panel's "Firmware downloaded to" line (polled
#     every 5 ms), for curl the whole process;
#   - peak resident memory above the figure at the start of the download (the program's peak is
#     reset before each click), and curl's peak resident memory (for 190 MiB both whole processes).
# Then like with like, through the command line (`remote --json --no-cache`, which checks the
# same size, sha256 and signature, and ends at the extraction of the random bytes):
#   - the whole `remote` process, start to exit (start-up, the catalogue's fetch and the check
#     of the unpacked archive included), against the whole `curl -o` process;
#   - its download stage, from its "download" step to its "downloaded" event (the JSON lines'
#     times, milliseconds), against curl's own transfer time (`-w %{time_total}`, name lookup and
#     connection included, start-up not).
# The two alternate, QFU_BENCH_RUNS times (default 3) for each size; medians and spreads printed.
# Usage: bench/download/run.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/../lib/session.sh"
runs=${QFU_BENCH_RUNS:-3}
program=$QFU_APP/quorlen-upgrador
if [ ! -x "$program" ] || [ ! -x "$QFU_BUILD/bench/qfu_bench_file_server" ] || [ ! -x "$QFU_BUILD/bench/qfu_bench_download" ]; then
  ensure_packages
  build_project >/dev/null
fi
here=$(cd "$(dirname "$0")" && pwd)

app_pid= server_pid= files_pid= sim_pid=
BENCH_PIDS="app_pid server_pid files_pid sim_pid"
bench_start_session

sizes=(20 64)
big=190
mkdir -p "$work/archives"
for mib in "${sizes[@]}" "$big"; do head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/archives/a$mib.zip"; done
for mib in "${sizes[@]}" "$big"; do sha256sum "$work/archives/a$mib.zip" | cut -d' ' -f1 >"$work/archives/a$mib.sha256"; done
digest() { cat "$work/archives/a$1.sha256"; }
# The program's folder trusts the build's rehearsal key (tools/samples): the two archives are signed
# by it, beside them as a$mib.zip.minisig, so that the program's figure holds the signature's fetch
# and its check while the archive arrives, as in a signed release.
for mib in "${sizes[@]}"; do
  minisign -S -s "$QFU_BUILD/rehearsal-key/rehearsal.key" -m "$work/archives/a$mib.zip" -t "name:Model_S_V$mib" >/dev/null
done
"$QFU_BUILD/bench/qfu_bench_file_server" "$work/archives" >"$work/files.out" 2>&1 &
files_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/files.out" 2>/dev/null && break; sleep 0.1; done
files=$(sed -n 's/^listening on //p' "$work/files.out")
cat >"$work/catalogue.json" <<JSON
{"news": [], "firmwares": [
  {"name": "Model_S_V20", "tag": [], "url": "http://$files/a20.zip", "details": [],
   "size": $((20 * 1024 * 1024)), "sha256": "$(digest 20)"},
  {"name": "Model_S_V64", "tag": [], "url": "http://$files/a64.zip", "details": [],
   "size": $((64 * 1024 * 1024)), "sha256": "$(digest 64)"}]}
JSON
"$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port 0 --catalogue "$work/catalogue.json" \
  </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
address=$(sed -n 's/^listening on \(ws:\/\/\)\{0,1\}//p' "$work/server.out" | head -1)
cp -r "$QFU_APP" "$work/app"
mkdir -p "$work/app/Firmware/origin"
printf '{"news": {"server": "%s"}}\n' "$address" >"$work/app/net.conf"
# The command line's runs have a program folder of their own: the window holds its Firmware folder.
cp -r "$work/app" "$work/cli"
"$work/app/quorlen-upgrador" >/dev/null 2>"$work/app.log" &
app_pid=$!
# The port that `remote` is given; the run ends before the machine is touched.
"$QFU_BUILD/tools/machine-sim/machine-sim" >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
sim_port=$(head -1 "$work/sim.out")

# Seconds since midnight (UTC) of a JSON line's "time", such as 2026-12-26T13:55:01.234Z.
line_seconds() { sed -n 's/.*"time":"[0-9-]*T\([0-9:.]*\)Z".*/\1/p' | awk -F: '{printf "%.3f\n", $1 * 3600 + $2 * 60 + $3}'; }
# cli_remote MIB: one whole `remote` process and one whole `curl -o` of the same archive.
cli_remote() {
  local mib=$1 t0 t1 begun ended
  t0=$(date +%s%N)
  "$work/cli/quorlen-upgrador" remote --json --no-cache --port "$sim_port" "Model_S_V$mib" >"$work/remote.json" 2>&1 || true
  t1=$(date +%s%N)
  cmp -s "$work/cli/Firmware/origin/firmware.zip" "$work/archives/a$mib.zip" ||
    { echo "remote: the file did not arrive whole" >&2; cat "$work/remote.json" >&2; exit 1; }
  begun=$(grep '"event":"step"' "$work/remote.json" | grep '"step":"download"' | head -1 | line_seconds)
  ended=$(grep '"event":"downloaded"' "$work/remote.json" | head -1 | line_seconds)
  echo "$(((t1 - t0) / 1000000)) $(awk -v a="$begun" -v b="$ended" 'BEGIN {printf "%.0f", (b - a) * 1000}')" >>"$work/remote-$mib.txt"
  t0=$(date +%s%N)
  curl -s -w '%{time_total}' -o "$work/curl.zip" "http://$files/a$mib.zip" >"$work/curl-time.out"
  t1=$(date +%s%N)
  cmp -s "$work/curl.zip" "$work/archives/a$mib.zip" || { echo "curl: the file did not arrive whole" >&2; exit 1; }
  echo "$(((t1 - t0) / 1000000)) $(awk '{printf "%.0f", $1 * 1000}' "$work/curl-time.out")" >>"$work/curl-cli-$mib.txt"
}

for _ in $(seq "$runs"); do
  for i in "${!sizes[@]}"; do
    mib=${sizes[$i]}
    rm -rf "$work/app/Firmware/cache"  # each click downloads: the archive cache would serve it
    wish "$here/probe.tcl" "$app_pid" "$i" >>"$work/program-$mib.txt" 2>&1 ||
      { cat "$work/program-$mib.txt" "$work/app.log" >&2; exit 1; }
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time.out" curl -s -o "$work/curl.zip" "http://$files/a$mib.zip"
    t1=$(date +%s%N)
    cmp -s "$work/curl.zip" "$work/archives/a$mib.zip" || { echo "curl: the file did not arrive whole" >&2; exit 1; }
    cmp -s "$work/app/Firmware/origin/firmware.zip" "$work/archives/a$mib.zip" ||
      { echo "program: the file did not arrive whole" >&2; exit 1; }
    echo "$(((t1 - t0) / 1000000)) $(cat "$work/time.out")" >>"$work/curl-$mib.txt"
    cli_remote "$mib"
  done
  rm -f "$work/own.zip"
  big_digest=$(digest $big)
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.out" "$QFU_BUILD/bench/qfu_bench_download" "http://$files/a$big.zip" \
    "$work/own.zip" "$((big * 1024 * 1024))" "$big_digest" || { echo "qfu_bench_download failed" >&2; exit 1; }
  t1=$(date +%s%N)
  cmp -s "$work/own.zip" "$work/archives/a$big.zip" || { echo "download: the file did not arrive whole" >&2; exit 1; }
  echo "$(((t1 - t0) / 1000000)) $(cat "$work/time.out")" >>"$work/program-$big.txt"
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.out" curl -s -o "$work/curl.zip" "http://$files/a$big.zip"
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(cat "$work/time.out")" >>"$work/curl-$big.txt"
done

stats() { sort -g | awk '{a[NR]=$1} END {printf "%.0f (%.0f-%.0f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
echo "download through the program against curl -o, $runs interleaved runs each: median (min-max)"
for mib in "${sizes[@]}"; do
  p_ms=$(cut -d' ' -f1 "$work/program-$mib.txt" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  c_ms=$(cut -d' ' -f1 "$work/curl-$mib.txt" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  paste -d' ' "$work/program-$mib.txt" "$work/curl-$mib.txt" | awk '{print $1 / $3}' >"$work/ratio-$mib.txt"
  echo "$mib MiB: program $(cut -d' ' -f1 "$work/program-$mib.txt" | stats) ms, curl $(cut -d' ' -f1 "$work/curl-$mib.txt" | stats) ms;" \
    "ratio pair by pair $(sort -g "$work/ratio-$mib.txt" | awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}')"
  echo "        peak resident memory: program +$(cut -d' ' -f2 "$work/program-$mib.txt" | stats) kB above its start," \
    "curl $(cut -d' ' -f2 "$work/curl-$mib.txt" | stats) kB in all"
done
paste -d' ' "$work/program-$big.txt" "$work/curl-$big.txt" | awk '{print $1 / $3}' >"$work/ratio-$big.txt"
echo "$big MiB through the download function (limit raised), both whole processes:" \
  "qfu_bench_download $(cut -d' ' -f1 "$work/program-$big.txt" | stats) ms, curl $(cut -d' ' -f1 "$work/curl-$big.txt" | stats) ms;" \
  "ratio pair by pair $(sort -g "$work/ratio-$big.txt" | awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}')"
echo "        peak resident memory in all: qfu_bench_download $(cut -d' ' -f2 "$work/program-$big.txt" | stats) kB," \
  "curl $(cut -d' ' -f2 "$work/curl-$big.txt" | stats) kB"
echo "like with like through the command line, $runs interleaved runs each: median (min-max)"
for mib in "${sizes[@]}"; do
  paste -d' ' "$work/remote-$mib.txt" "$work/curl-cli-$mib.txt" >"$work/cli-$mib.txt"
  echo "$mib MiB whole processes: remote $(cut -d' ' -f1 "$work/remote-$mib.txt" | stats) ms, curl -o $(cut -d' ' -f1 "$work/curl-cli-$mib.txt" | stats) ms;" \
    "ratio pair by pair $(awk '{print $1 / $3}' "$work/cli-$mib.txt" | sort -g | awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}')"
  echo "        download stage: remote $(cut -d' ' -f2 "$work/remote-$mib.txt" | stats) ms, curl's transfer $(cut -d' ' -f2 "$work/curl-cli-$mib.txt" | stats) ms;" \
    "ratio pair by pair $(awk '{print $2 / $4}' "$work/cli-$mib.txt" | sort -g | awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}')"
done
