#!/usr/bin/env bash
# Eight boards at once against one: `flash` of a 256 KiB mainboard image to eight machine-sims
# (tools/machine-sim, each paced at 115200 baud, 10 bit times a byte each way) in one run with
# eight --port, against the same `flash` to one of them alone, alternating, QFU_BENCH_RUNS times
# (default 3) each. Every board's image is checked byte for byte after every run.
#   - wall time of the whole program, start to exit (waited for);
#   - its processor time (user + system, from /usr/bin/time) over that wall time, as a share of
#     one core.
# Aims: eight boards in at most 1.10x the time of one; the eight-port run under 10 % of a core.
# Usage: bench/multiport/run.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
runs=${QFU_BENCH_RUNS:-3}
boards=8
program=$QFU_APP/quorlen-upgrador
sim=$QFU_BUILD/tools/machine-sim/machine-sim
if [ ! -x "$program" ] || [ ! -x "$sim" ]; then
  ensure_packages
  build_project >/dev/null
fi
work=$(mktemp -d)
sim_pids=()
end() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap end EXIT

head -c $((256 * 1024)) /dev/urandom >"$work/Model_M_V9.bin"
printf 'baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n' >"$work/serial.conf"
ports=()
for i in $(seq "$boards"); do
  "$sim" --pace 115200 --mainboard-out "$work/board$i.bin" >"$work/sim$i.out" 2>"$work/sim$i.err" &
  sim_pids+=($!)
done
for i in $(seq "$boards"); do
  for _ in $(seq 100); do [ -s "$work/sim$i.out" ] && break; sleep 0.05; done
  ports+=("$(head -1 "$work/sim$i.out")")
done

# flash LABEL PORT...: one run of the program; appends "wall_s cpu_s" to $work/LABEL.txt.
flash() {
  local label=$1; shift
  local args=() port i
  for port in "$@"; do args+=(--port "$port"); done
  for i in $(seq "$boards"); do rm -f "$work/board$i.bin"; done
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/time.out" "$program" flash "${args[@]}" --settings "$work/serial.conf" \
    "$work/Model_M_V9.bin" >"$work/flash.out" 2>&1 || { cat "$work/flash.out" >&2; exit 1; }
  t1=$(date +%s%N)
  for port in "$@"; do
    for i in $(seq "$boards"); do
      [ "${ports[$((i - 1))]}" = "$port" ] || continue
      cmp -s "$work/board$i.bin" "$work/Model_M_V9.bin" || { echo "$port: the image did not arrive whole" >&2; exit 1; }
    done
  done
  awk -v wall="$(((t1 - t0) / 1000000))" '{printf "%.3f %.3f\n", wall / 1000, $1 + $2}' "$work/time.out" >>"$work/$label.txt"
}

for _ in $(seq "$runs"); do
  flash one "${ports[0]}"
  flash eight "${ports[@]}"
done

median() { sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'; }
spread() { sort -g | awk '{a[NR]=$1} END {printf "%.3f-%.3f", a[1], a[NR]}'; }
echo "flash of 256 KiB at 115200 baud, one board against $boards at once, $runs interleaved runs each: median (min-max)"
echo "one board:   $(cut -d' ' -f1 "$work/one.txt" | median) s ($(cut -d' ' -f1 "$work/one.txt" | spread))"
echo "$boards boards:    $(cut -d' ' -f1 "$work/eight.txt" | median) s ($(cut -d' ' -f1 "$work/eight.txt" | spread))"
paste -d' ' "$work/eight.txt" "$work/one.txt" | awk '{print $1 / $3}' >"$work/ratio.txt"
echo "wall ratio pair by pair: $(median <"$work/ratio.txt") ($(spread <"$work/ratio.txt")); aim: at most 1.10"
awk '{print 100 * $2 / $1}' "$work/eight.txt" >"$work/cpu8.txt"
awk '{print 100 * $2 / $1}' "$work/one.txt" >"$work/cpu1.txt"
echo "processor time over wall time: $boards boards $(median <"$work/cpu8.txt") % of a core ($(spread <"$work/cpu8.txt")), one board $(median <"$work/cpu1.txt") %; aim: under 10 %"
