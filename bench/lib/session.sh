# Shared by the benchmark scripts (sourced after scripts/lib/common.sh).

# Builds the project when PROGRAM is not there yet.
bench_ensure_program() {
  if [ ! -x "$1" ]; then
    ensure_packages
    build_project >/dev/null
  fi
}

# A scratch folder ($work) and a private X server ($xvfb_pid) for the run. However the script
# ends, the processes whose ids are in the variables that BENCH_PIDS names are stopped (their
# values at that moment count, so the script may set and clear them as it goes), then the X
# server, and the folder is removed.
bench_start_session() {
  work=$(mktemp -d)
  trap bench_end_session EXIT
  start_private_xvfb "$work"
  xvfb_pid=$XVFB_PID
}

bench_end_session() {
  local name
  for name in ${BENCH_PIDS:-} xvfb_pid; do
    [ -n "${!name:-}" ] && kill "${!name}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
