#!/usr/bin/env bash
# Runs a command under an X server of its own. Xvfb chooses a free display
# itself (-displayfd), so tests started in parallel never race for one.
set -uo pipefail
dir=$(mktemp -d /tmp/zyrn-xvfb-XXXXXX)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 1000); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
  sleep 0.01
done
[ -s "$dir/display" ] || { echo "with_xvfb: the X server did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
