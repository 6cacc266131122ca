#!/bin/sh
# The Windows program's command line flashes a HEX image with the avrdude.exe that its folder
# ships: from a program folder whose path holds blanks and letters beyond ASCII (and beyond any
# single-byte code page), next to an etc\avrdude.conf that does not serve, `flash --port COM3`
# runs avrdude.exe, with the avrdude.conf beside it, under Wine, through COM3, which
# points at the pseudo-terminal of the host's simulated ATmega2560 (tools/avr-sim). The run ends
# with 0 and the success line after avrdude's own verify, and the chip's flash, read from
# avr-sim's file, holds the image byte for byte and nothing outside it, below the boot loader.
#   cli_flash_hex_avr_sim_win32.sh <wine-run> <links folder> <avr-sim> <image.hex> <program.exe>
#                                  <libraries prefix> <avrdude folder> <default.conf>
set -u
wine_run=$1 links=$2 sim=$3 hex=$4 program=$5 deps=$6 avrdude=$7 settings=$8
session="$(dirname "$0")/../support/wine_session.sh"
boot_section=$((0x3E000))

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# COM1..COM3 belong to one test run at a time (tests/support/wine_com_ports.sh).
mkdir -p "$links"
exec 9>"$links/lock"
flock 9
prefix=$(sed -n 's/^export WINEPREFIX="\${WINEPREFIX:-\(.*\)}".*/\1/p' "$wine_run")
export WINEPREFIX="${WINEPREFIX:-$prefix}" WINEDEBUG=-all
[ -f "$WINEPREFIX/.qfu-ports" ] || fail "the Wine prefix $WINEPREFIX has no COM ports: run scripts/windows prefix"

work=$(mktemp -d)
sim_pid=
trap '[ -z "$sim_pid" ] || kill $sim_pid 2>/dev/null; wait 2>/dev/null; rm -f "$links/com3"; rm -rf "$work"' EXIT

# The program folder as scripts/windows ships it, as far as the command line needs it.
folder="$work/fw tool Zoë 中"
mkdir -p "$folder"
cp "$program" "$folder/quorlen-upgrador.exe"
cp "$deps/bin/tcl86.dll" "$deps/bin/tk86.dll" "$deps/bin/zlib1.dll" "$settings" "$folder/"
cp "$avrdude/avrdude.exe" "$avrdude/avrdude.conf" "$folder/"
cp "$hex" "$work/Model_G_Blink.hex"
# avrdude by itself takes an avrdude.conf in ..\etc beside its folder first: this one would fail.
mkdir "$work/etc"
printf 'programmer\n  id = "wiring";\n  type = "no such type";\n;\n' >"$work/etc/avrdude.conf"

"$sim" --flash "$work/flash.bin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
i=0
while [ $i -lt 100 ] && ! grep -q '^PORT ' "$work/sim.out"; do
  sleep 0.1
  i=$((i + 1))
done
port=$(sed -n 's/^PORT //p' "$work/sim.out")
[ -n "$port" ] || { cat "$work/sim.err" >&2; fail "avr-sim printed no port"; }
ln -sfn "$port" "$links/com3"

start=$(date +%s)
"$session" "$wine_run" "$folder/quorlen-upgrador.exe" flash --port COM3 "Z:$work/Model_G_Blink.hex" \
  </dev/null >"$work/out.txt" 2>"$work/err.txt"
status=$?
echo "flash: exit $status after $(($(date +%s) - start)) s"
cat "$work/out.txt"
[ "$status" -eq 0 ] || { cat "$work/err.txt" >&2; fail "flash ended with $status"; }

# The image as bytes from address 0 (the gaps erased), against the chip's flash.
objcopy -I ihex -O binary --gap-fill 0xFF "$hex" "$work/image.bin" || fail "objcopy cannot read $hex"
size=$(stat -c %s "$work/image.bin")
[ "$size" -gt 100 ] || fail "the image holds only $size bytes"
grep -q "avrdude: $size bytes of flash verified" "$work/out.txt" || fail "avrdude did not verify $size bytes"
grep -q "Mainboard upgraded successfully!" "$work/out.txt" || fail "no success line"
[ "$(stat -c %s "$work/flash.bin")" -eq $((256 * 1024)) ] || fail "the chip's flash is not 256 KiB"
cmp -n "$size" "$work/image.bin" "$work/flash.bin" || fail "the chip's flash differs from the image"
written=$(tail -c +$((size + 1)) "$work/flash.bin" | head -c $((boot_section - size)) | tr -d '\377' | wc -c)
[ "$written" -eq 0 ] || fail "$written bytes outside the image are no longer erased"
echo "PASSED: $size bytes flashed and verified"
