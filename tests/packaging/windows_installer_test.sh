#!/bin/bash
# The Windows installer under Wine, for the current user and for all users in turn: installed
# silently, it holds the program folder exactly, with its Start-menu shortcut and its "Apps"
# entry; the installed program starts; the entry's quiet uninstall removes what was installed,
# the program's downloads, the shortcut and the entry, and leaves the user's data folder and the
# user's own files in the program folder.
#   windows_installer_test.sh <wine-run> <setup.exe> <program folder> <version> <publisher>
# A missing installer skips the test (exit 77), unless QFU_REQUIRE_INSTALLER=1 (scripts/windows
# all, which makes it before the tests).
set -u
wine_run=$1 setup=$2 folder=$3 version=$4 publisher=$5

if [ ! -f "$setup" ] || [ "$folder/quorlen-upgrador.exe" -nt "$setup" ]; then
  echo "no installer of the program folder as it is now: $setup (scripts/windows folder installer)"
  [ "${QFU_REQUIRE_INSTALLER:-0}" = 1 ] && exit 1
  exit 77
fi

prefix=$(sed -n 's/^export WINEPREFIX="\${WINEPREFIX:-\(.*\)}".*/\1/p' "$wine_run")
# Wine itself, not through wine-run, whose search path would find the libraries' DLLs of the
# build where the installed folder lacks them.
export WINEPREFIX="${WINEPREFIX:-$prefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL ($mode): $*"; failures=$((failures + 1)); }

# Every Wine program's output goes to files: the Wine server that a program may start keeps the
# streams it inherits, and ctest would wait for them (tests/support/wine_session.sh).
win() { wine "$@" </dev/null >"$work/out" 2>"$work/err"; }
# A folder of the Windows environment (%NAME%), as a path of this system.
win_folder() {
  win cmd /c echo "%$1%" && win winepath -u "$(tr -d '\r\n' <"$work/out")" && tr -d '\r\n' <"$work/out"
}
# The value of `name` in the registry key $key ("" when there is none), as reg query prints it.
# Asked twice before it counts as missing: Wine now and then fails to start a program at all.
reg_value() {
  win reg query "$key" /v "$1" || win reg query "$key" /v "$1" || { echo ""; return; }
  tr -d '\r' <"$work/out" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Waits until the key is gone (the uninstaller runs on after the program that started it ended).
key_gone_within() {
  local i
  for ((i = 0; i < $1 * 2; i++)); do
    win reg query "$key" || return 0
    sleep 0.5
  done
  return 1
}

data=$(win_folder LOCALAPPDATA)/quorlen-upgrador
start_menu=""
for mode in "current user" "all users"; do
  if [ "$mode" = "all users" ]; then
    option=/AllUsers root=HKLM
    instdir_win='C:\Program Files\quorlen-upgrador'
    start_menu=$(win_folder ProgramData)/Microsoft/Windows/Start\ Menu/Programs
  else
    option="" root=HKCU
    instdir_win="$(win cmd /c echo %LOCALAPPDATA% && tr -d '\r\n' <"$work/out")\\Programs\\quorlen-upgrador"
    start_menu=$(win_folder APPDATA)/Microsoft/Windows/Start\ Menu/Programs
  fi
  key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\quorlen-upgrador"
  win winepath -u "$instdir_win"
  instdir=$(tr -d '\r\n' <"$work/out")
  shortcut="$start_menu/Quorlen Firmware Upgrador.lnk"
  # What an earlier run left is no part of this one.
  rm -rf "$instdir" "$shortcut"
  win reg delete "$key" /f
  mkdir -p "$data"
  rm -f "$data"/kept-by-the-uninstaller-*
  marker="$data/kept-by-the-uninstaller-$$"
  echo "the user's" >"$marker"

  win "$setup" /S $option || { fail "setup /S $option: exit $? $(cat "$work/out" "$work/err")"; continue; }
  # Exactly the program folder, and the uninstaller.
  diff -r -x uninstall.exe "$folder" "$instdir" >"$work/diff" || fail "the installed folder differs: $(head -20 "$work/diff")"
  [ -f "$instdir/uninstall.exe" ] || fail "no uninstall.exe"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut $shortcut"

  quoted="\"$instdir_win\\uninstall.exe\"${option:+ $option}"
  size=$(du -sk "$folder" | cut -f1)
  while IFS='|' read -r name want; do
    got=$(reg_value "$name")
    [ "$got" = "$want" ] || fail "$name is '$got', not '$want'"
  done <<VALUES
DisplayName|Quorlen Firmware Upgrador
DisplayVersion|$version
DisplayIcon|$instdir_win\\quorlen-upgrador.exe,0
Publisher|$publisher
InstallLocation|$instdir_win
UninstallString|$quoted
QuietUninstallString|$quoted /S
EstimatedSize|$(printf '0x%x' "$size")
NoModify|0x1
NoRepair|0x1
VALUES

  # The installed program starts, with nothing but its folder (the console twin when there is one).
  program="$instdir/quorlen-upgrador.exe"
  [ -f "$instdir/quorlen-upgrador.com" ] && program="$instdir/quorlen-upgrador.com"
  win "$program" --version || fail "$program --version: exit $? $(cat "$work/err")"
  [ "$(tr -d '\r' <"$work/out")" = "quorlen-upgrador $version" ] || fail "--version said '$(cat "$work/out")'"

  # What the program downloads into a writable folder, and a file of the user's.
  mkdir -p "$instdir/Firmware/extract/fw"
  echo zip >"$instdir/Firmware/origin/firmware.zip"
  echo image >"$instdir/Firmware/extract/fw/Model_M_V2.bin"
  echo '{"news": {"server": "127.0.0.1:1"}}' >"$instdir/net.conf"

  # As "Apps" runs it: the quoted program, then its arguments.
  quiet=$(reg_value QuietUninstallString)
  uninstaller=${quiet#\"}
  uninstaller=${uninstaller%%\"*}
  win "$uninstaller" ${quiet#\"$uninstaller\"} || fail "$quiet: exit $?"
  key_gone_within 60 || fail "the uninstall key is still there"
  left=$(cd "$instdir" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$left" = "./net.conf " ] || fail "the program folder still holds '$left', not only the user's net.conf"
  [ -e "$shortcut" ] && fail "the shortcut is still there"
  [ -f "$marker" ] || fail "the user's data folder lost $marker"
  rm -f "$marker"
  rmdir "$data" 2>/dev/null
  rm -rf "$instdir"
done
[ "$failures" = 0 ] && echo "installed, started and uninstalled for the current user and for all users"
exit $((failures > 0))
