#!/usr/bin/env bash
# Starts the program; under a virtual display of its own when there is none.
set -euo pipefail
bin="$1"; shift || true
if [ -n "${DISPLAY:-}" ]; then exec "$bin" "$@"; fi
# The server claims a free display itself and writes its number when ready.
fd_file="$(mktemp)"
wm=""
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true; rm -f "$fd_file"' EXIT
for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
[ -s "$fd_file" ] || { echo "[run] Xvfb did not start" >&2; exit 1; }
disp=":$(head -n 1 "$fd_file")"
DISPLAY=$disp openbox >/dev/null 2>&1 &
wm=$!
echo "[run] no DISPLAY: running under Xvfb on $disp"
DISPLAY=$disp "$bin" "$@"
