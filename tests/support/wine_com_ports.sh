#!/bin/sh
# Runs a Windows serial test program under Wine with its COM ports on pseudo-terminals, through
# the links that the prefix's HKLM\Software\Wine\Ports key names: COM1 is machine-sim, COM2 and
# COM3 are the two ends of a line that socat makes. One run at a time holds the ports.
#   wine_com_ports.sh <wine-run> <links folder> <machine-sim> <program> [arguments]
set -u
wine_run=$1 links=$2 sim=$3
shift 3
session="$(dirname "$0")/wine_session.sh"
case " $* " in *" --gtest_list_tests "*) exec "$session" "$wine_run" "$@" ;; esac

mkdir -p "$links"
exec 9>"$links/lock"
flock 9
prefix=$(sed -n 's/^export WINEPREFIX="\${WINEPREFIX:-\(.*\)}".*/\1/p' "$wine_run")
export WINEPREFIX="${WINEPREFIX:-$prefix}" WINEDEBUG=-all
# scripts/windows sets the key up before the tests run: Wine reads it only when its server starts.
if [ ! -f "$WINEPREFIX/.qfu-ports" ]; then
  echo "the Wine prefix $WINEPREFIX has no COM ports: run scripts/windows prefix" >&2
  exit 1
fi

work=$(mktemp -d)
"$sim" --mainboard-out "$work/mainboard.bin" --pace 115200 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
rm -f "$links/com2" "$links/com3"
socat pty,raw,echo=0,link="$links/com2" pty,raw,echo=0,link="$links/com3" 2>"$work/socat.err" &
socat_pid=$!
trap 'kill $sim_pid $socat_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
i=0
while [ $i -lt 100 ] && { [ ! -s "$work/sim.out" ] || [ ! -e "$links/com3" ]; }; do
  sleep 0.1; i=$((i + 1))
done
[ -s "$work/sim.out" ] || { echo "machine-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
[ -e "$links/com3" ] || { echo "socat did not start" >&2; cat "$work/socat.err" >&2; exit 1; }
ln -sfn "$(head -1 "$work/sim.out")" "$links/com1"
export QFU_SIM_MAINBOARD_OUT="Z:$work/mainboard.bin"
"$session" "$wine_run" "$@"
