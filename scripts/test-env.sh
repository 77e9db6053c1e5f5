#!/usr/bin/env bash
# Runs a command inside the services the tests use, each started by its own
# pid under a private temp folder and stopped afterwards:
#   Xvfb (two monitors side by side), openbox, xcompmgr, a session D-Bus with
#   an unlocked gnome-keyring (Secret Service), PulseAudio with a null sink.
# HOME and the XDG folders point into the temp folder, so no test touches the
# user's own data or keyring.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${LUMVO_TEST_ENV_INNER:-}" = "1" ]; then
  # Second stage, inside dbus-run-session.
  pids=()
  cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
  trap cleanup EXIT
  # In the foreground, so that $! is this run's own daemon and nobody else's.
  gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf 'test-keyring') \
    >"$LUMVO_TEST_TMP/keyring.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.05
  done
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L module-native-protocol-unix -L "module-null-sink sink_name=lumvo_test_sink" \
    -L "module-always-sink" >"$LUMVO_TEST_TMP/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink lumvo_test_sink >/dev/null 2>&1 || true
  set +e
  "$@"
  rc=$?
  exit $rc
fi

tmp="$(mktemp -d /tmp/lumvo-test.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export LUMVO_TEST_TMP="$tmp"
# Nothing a test starts may reach past the loopback: the backend and the
# release manifests point at a closed local port unless a test sets its own.
export LUMVO_BACKEND_URL="${LUMVO_BACKEND_URL:-http://127.0.0.1:9}"
export LUMVO_UPDATE_ENDPOINTS="${LUMVO_UPDATE_ENDPOINTS:-http://127.0.0.1:9/updates/latest.json}"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# The server claims a free display itself and writes its number once it
# accepts connections: no race with another run looking for a free one.
Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset +extension RANDR \
  3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "[test-env] Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$tmp/display")"
# Two monitors of 1920 x 1080 side by side on the one wide screen.
xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen >/dev/null 2>&1 || true
xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null 2>&1 || true
openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
pids+=($!)

export LUMVO_TEST_ENV_INNER=1
set +e
dbus-run-session -- "$here/scripts/test-env.sh" "$@"
rc=$?
exit $rc
