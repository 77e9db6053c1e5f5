#!/usr/bin/env bash
# Starts the program; under a virtual display of its own when there is none.
set -euo pipefail
bin="$1"; shift || true
if [ -n "${DISPLAY:-}" ]; then exec "$bin" "$@"; fi
disp=:$(( 90 + RANDOM % 100 ))
Xvfb "$disp" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$disp" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$disp openbox >/dev/null 2>&1 &
wm=$!
echo "[run] no DISPLAY: running under Xvfb on $disp"
DISPLAY=$disp "$bin" "$@"
