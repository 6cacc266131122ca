#!/usr/bin/env bash
# The news-server program's resident memory (VmRSS) as its catalogue grows and shrinks again: the
# sample catalogue, then catalogues of ENTRIES... entries (bench/catalogue/make-catalogue.sh), each
# followed by the sample again, every one read and pushed on a "push" line; with no client, so
# that only the catalogue's own values and messages count. A catalogue beyond the server's 8 MiB
# bound is refused (the line says so) and the figure is that of the refusal.
# Usage: bench/catalogue/server-memory.sh [ENTRIES...]   (default 1000 10000 25000 30000)
source "$(dirname "$0")/../../scripts/lib/common.sh"
here=$(cd "$(dirname "$0")" && pwd)
server=$QFU_BUILD/tools/news-server/news-server
[[ -x $server ]] || { echo "build first: $server is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill "$SERVER_PID" 2>/dev/null; rm -rf "$work"' EXIT

cp "$QFU_ROOT/tools/news-server/sample-catalogue.json" "$work/catalogue.json"
coproc SERVER { exec "$server" --port 0 --stdin-commands --catalogue "$work/catalogue.json" 2>"$work/err"; }
read -r -u "${SERVER[0]}" listening
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status"; }
# serve FILE: makes it the catalogue, pushes it and prints the resident memory in kB.
serve() {
  cp "$1" "$work/catalogue.json.new" && mv "$work/catalogue.json.new" "$work/catalogue.json"
  echo push >&"${SERVER[1]}"
  read -r -t 60 -u "${SERVER[0]}" answer
  rss
}
cp "$QFU_ROOT/tools/news-server/sample-catalogue.json" "$work/sample.json"
printf '%-10s %12s %14s %16s\n' entries "file (kB)" "serving (kB)" "after sample (kB)"
printf '%-10s %12s %14s %16s\n' sample "$(( $(stat -c %s "$work/sample.json") / 1024 ))" "$(serve "$work/sample.json")" -
for n in "${@:-1000 10000 25000 30000}"; do
  for entries in $n; do
    "$here/make-catalogue.sh" "$entries" >"$work/large.json"
    printf '%-10s %12s %14s %16s\n' "$entries" "$(( $(stat -c %s "$work/large.json") / 1024 ))" \
      "$(serve "$work/large.json")" "$(serve "$work/sample.json")"
  done
done
grep -h "larger than" "$work/err" | sed 's/^/  /' | sort -u
