# Shared by scripts/run, scripts/test and scripts/screenshot: install what is missing, configure and build.
set -euo pipefail

QFU_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QFU_PRESET=${QFU_PRESET:-dev}
QFU_BUILD="$QFU_ROOT/build/$QFU_PRESET"
QFU_APP="$QFU_BUILD/app"
# One setting for every build these scripts make, so that scripts/run and scripts/test share
# build/dev and neither rebuilds what the other built: a compiler warning fails the build, as in
# CI. QFU_WARNINGS_AS_ERRORS=OFF, given to either, allows warnings (a compiler newer than the
# project's, whose new warning would otherwise stop the build); give it to both to keep one build.
export QFU_WARNINGS_AS_ERRORS=${QFU_WARNINGS_AS_ERRORS:-ON}

# The window's title: the program's name and its version, which lives in CMakeLists.txt.
program_title() {
  echo "Quorlen Firmware Upgrador V$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$QFU_ROOT/CMakeLists.txt")"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the missing packages of the lists scripts/packages-<purpose>.txt of the purposes named
# (build, run, test, windows); with none named, those of build, run and test.
ensure_packages() {
  local wanted missing=() purpose lists=()
  for purpose in "${@:-build run test}"; do
    for purpose in $purpose; do lists+=("$QFU_ROOT/scripts/packages-$purpose.txt"); done
  done
  wanted=$(cat "${lists[@]}" | grep -v -E '^\s*(#|$)' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures and builds $QFU_BUILD with QFU_WARNINGS_AS_ERRORS (above), the same for every caller.
build_project() {
  cd "$QFU_ROOT"
  cmake --preset "$QFU_PRESET" -DQFU_WARNINGS_AS_ERRORS="$QFU_WARNINGS_AS_ERRORS" >/dev/null
  if ! cmake --build --preset "$QFU_PRESET"; then
    case "${QFU_WARNINGS_AS_ERRORS^^}" in
      OFF | 0 | NO | FALSE | N) ;;
      *) echo "The build failed. Compiler warnings are errors here (an error marked [-Werror=...]);" \
           "with a newer compiler than the project's, QFU_WARNINGS_AS_ERRORS=OFF allows them." >&2 ;;
    esac
    return 1
  fi
}

# Starts the development news server on loopback with the sample catalogue, in the background,
# and waits until it listens; fails, saying why, when it cannot (its port is taken). Writes the
# program folder's net.conf for it when there is none, or when the one there was written here for
# another port. Sets NEWS_SERVER_PID.
start_news_server() {
  local port=${QFU_NEWS_PORT:-8765} log="$QFU_BUILD/news-server.log"
  local conf='{"news": {"server": "127.0.0.1:%s"}}\n'
  if [ ! -f "$QFU_APP/net.conf" ] ||
     { grep -qxE '\{"news": \{"server": "127\.0\.0\.1:[0-9]+"\}\}' "$QFU_APP/net.conf" &&
       [ "$(cat "$QFU_APP/net.conf")" != "$(printf "$conf" "$port")" ]; }; then
    printf "$conf" "$port" >"$QFU_APP/net.conf"
    echo "Wrote $QFU_APP/net.conf for the local news server"
  fi
  "$QFU_BUILD/tools/news-server/news-server" --host 127.0.0.1 --port "$port" \
    --catalogue "$QFU_ROOT/tools/news-server/sample-catalogue.json" \
    --archives "$QFU_APP/Firmware/samples" </dev/null >"$log" 2>&1 &
  NEWS_SERVER_PID=$!
  for _ in $(seq 100); do
    grep -q '^listening on ' "$log" 2>/dev/null && return 0
    kill -0 "$NEWS_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "The news server did not start on 127.0.0.1:$port:" >&2
  cat "$log" >&2
  echo "Another program may hold that port: choose another one with QFU_NEWS_PORT." >&2
  return 1
}

# Starts a private X server (1920x1080, 24 bits) on a free display that Xvfb picks itself, and
# points DISPLAY at it. $1: a scratch folder. Sets XVFB_PID.
start_private_xvfb() {
  local work=$1
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  XVFB_PID=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(cat "$work/display")"
  unset XAUTHORITY
}
