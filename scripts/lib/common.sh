# Shared by scripts/run, scripts/test and scripts/screenshot: install what is missing, configure and build.
set -euo pipefail

QFU_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QFU_PRESET=${QFU_PRESET:-dev}
QFU_BUILD="$QFU_ROOT/build/$QFU_PRESET"
QFU_APP="$QFU_BUILD/app"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local wanted missing=()
  wanted=$(grep -v -E '^\s*(#|$)' "$QFU_ROOT/scripts/packages.txt")
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build_project() {
  cd "$QFU_ROOT"
  cmake --preset "$QFU_PRESET" >/dev/null
  cmake --build --preset "$QFU_PRESET"
}
