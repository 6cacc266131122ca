# Shared by scripts/run and scripts/screenshot: the simulated machines of a rehearsal, each on a
# pseudo-terminal that a link names, $QFU_REHEARSAL/machine-sim and $QFU_REHEARSAL/avr-sim, so
# that a person tells them apart; the links are named to the program as extra ports
# (QFU_EXTRA_PORTS), so the window offers them after any real port. Their files go to
# $QFU_REHEARSAL too.
QFU_REHEARSAL="$QFU_BUILD/rehearsal"
REHEARSAL_PIDS=()
REHEARSAL_LINKS=()

# Names the pseudo-terminal $1 by the link $QFU_REHEARSAL/$2 (replacing what a former run left
# there) and sets REHEARSAL_LINK to the name to offer: the link, or the pseudo-terminal itself
# when the folder's path holds a ":", which would split the list of extra ports.
rehearsal_link() {
  case "$QFU_REHEARSAL" in
    *:*) REHEARSAL_LINK=$1; return 0 ;;
  esac
  ln -sfn "$1" "$QFU_REHEARSAL/$2"
  REHEARSAL_LINKS+=("$QFU_REHEARSAL/$2")
  REHEARSAL_LINK=$QFU_REHEARSAL/$2
}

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
# built, avr-sim (an ATmega2560 with its STK500v2 boot loader, for HEX images). Sets MACHINE_PORT
# and AVR_PORT (empty without avr-sim) to their links, MACHINE_PTY and AVR_PTY to the
# pseudo-terminals, and REHEARSAL_PIDS, and exports QFU_EXTRA_PORTS.
start_simulated_machines() {
  mkdir -p "$QFU_REHEARSAL"
  "$QFU_BUILD/tools/machine-sim/machine-sim" --pace 115200 \
    --mainboard-out "$QFU_REHEARSAL/mainboard.bin" --screen-out "$QFU_REHEARSAL/screen.bin" \
    </dev/null >"$QFU_REHEARSAL/machine-sim.out" 2>&1 &
  local pid=$!
  REHEARSAL_PIDS+=("$pid")
  MACHINE_PTY=$(rehearsal_port "$pid" "$QFU_REHEARSAL/machine-sim.out" '^/')
  rehearsal_link "$MACHINE_PTY" machine-sim
  MACHINE_PORT=$REHEARSAL_LINK
  local ports=$MACHINE_PORT
  AVR_PORT= AVR_PTY=
  if [ -x "$QFU_BUILD/tools/avr-sim/avr-sim" ]; then
    "$QFU_BUILD/tools/avr-sim/avr-sim" --flash "$QFU_REHEARSAL/atmega2560.flash" \
      </dev/null >"$QFU_REHEARSAL/avr-sim.out" 2>&1 &
    pid=$!
    REHEARSAL_PIDS+=("$pid")
    AVR_PTY=$(rehearsal_port "$pid" "$QFU_REHEARSAL/avr-sim.out" '^PORT ')
    rehearsal_link "$AVR_PTY" avr-sim
    AVR_PORT=$REHEARSAL_LINK
    ports="$ports:$AVR_PORT"
  fi
  export QFU_EXTRA_PORTS="$ports${QFU_EXTRA_PORTS:+:$QFU_EXTRA_PORTS}"
}

# Ends the simulated machines and removes their links: a pseudo-terminal's number is soon given
# to another program's terminal, which a link left behind would name.
stop_simulated_machines() {
  local pid link
  for pid in "${REHEARSAL_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  REHEARSAL_PIDS=()
  for link in "${REHEARSAL_LINKS[@]}"; do [ ! -L "$link" ] || rm -f "$link"; done
  REHEARSAL_LINKS=()
}
