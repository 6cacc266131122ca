#!/bin/sh
# Runs a Windows test program under Wine without handing Wine's own processes the caller's pipes.
# The first program of a Wine session starts Wine's server and services, and they inherit that
# program's standard streams: ctest, reading them, would see the program end only when the whole
# session ends (with a persistent server, never). A silent program therefore runs first: it
# starts the session, or joins the one that runs, and the test program then joins it.
#   wine_session.sh <wine-run> <program> [arguments]
wine_run=$1
shift
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
exec "$wine_run" "$@"
