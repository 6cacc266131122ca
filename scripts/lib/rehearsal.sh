# Shared by scripts/run and scripts/screenshot: the simulated machines of a rehearsal, each on a
# pseudo-terminal that is named to the program as an extra port (QFU_EXTRA_PORTS), so the window
# offers them after any real port. Their files go to $QFU_REHEARSAL.
QFU_REHEARSAL="$QFU_BUILD/rehearsal"
REHEARSAL_PIDS=()

# Waits until the program writing $2 has printed a line matching $3 and prints that line's port.
# $1: the program's process id.
rehearsal_port() {
  local pid=$1 out=$2 pattern=$3 line
  for _ in $(seq 100); do
    line=$(grep -m1 -E "$pattern" "$out" 2>/dev/null || true)
    [ -n "$line" ] && { echo "${line##* }"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$out" .out) did not start:" >&2
  cat "$out" >&2
  return 1
}

# Starts machine-sim (the machine's boot loader and screen, paced at 115200 baud) and, when it was
# built, avr-sim (an ATmega2560 with its STK500v2 boot loader, for HEX images). Sets MACHINE_PORT,
# AVR_PORT (empty without avr-sim) and REHEARSAL_PIDS, and exports QFU_EXTRA_PORTS.
start_simulated_machines() {
  mkdir -p "$QFU_REHEARSAL"
  "$QFU_BUILD/tools/machine-sim/machine-sim" --pace 115200 \
    --mainboard-out "$QFU_REHEARSAL/mainboard.bin" --screen-out "$QFU_REHEARSAL/screen.bin" \
    </dev/null >"$QFU_REHEARSAL/machine-sim.out" 2>&1 &
  local pid=$!
  REHEARSAL_PIDS+=("$pid")
  MACHINE_PORT=$(rehearsal_port "$pid" "$QFU_REHEARSAL/machine-sim.out" '^/')
  local ports=$MACHINE_PORT
  AVR_PORT=
  if [ -x "$QFU_BUILD/tools/avr-sim/avr-sim" ]; then
    "$QFU_BUILD/tools/avr-sim/avr-sim" --flash "$QFU_REHEARSAL/atmega2560.flash" \
      </dev/null >"$QFU_REHEARSAL/avr-sim.out" 2>&1 &
    pid=$!
    REHEARSAL_PIDS+=("$pid")
    AVR_PORT=$(rehearsal_port "$pid" "$QFU_REHEARSAL/avr-sim.out" '^PORT ')
    ports="$ports:$AVR_PORT"
  fi
  export QFU_EXTRA_PORTS="$ports${QFU_EXTRA_PORTS:+:$QFU_EXTRA_PORTS}"
}

stop_simulated_machines() {
  local pid
  for pid in "${REHEARSAL_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  REHEARSAL_PIDS=()
}
