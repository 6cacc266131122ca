#!/bin/sh
# A Windows program that opens a Wine session, run as the tests are: the reader of its output sees
# the output end when the program ends, not only when Wine's server and services leave later.
#   wine_session_test.sh <wine-run> <program> <runner> [runner arguments]
set -u
wine_run=$1 program=$2
shift 2
prefix=$(sed -n 's/^export WINEPREFIX="\${WINEPREFIX:-\(.*\)}".*/\1/p' "$wine_run")
export WINEPREFIX="${WINEPREFIX:-$prefix}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The session of the tests before this one ends first, so that this program opens a new one.
wineserver -w
{ "$@" "$program" 2>&1; date +%s%N >"$work/exited"; } | { cat >/dev/null; date +%s%N >"$work/ended"; }
late=$((($(cat "$work/ended") - $(cat "$work/exited")) / 1000000))
echo "the output ended $late ms after the program"
[ "$late" -lt 1000 ]
