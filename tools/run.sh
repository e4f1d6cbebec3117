#!/usr/bin/env bash
# Starts the app. With no display: on a virtual one, saving a screenshot after start-up.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/quorins

if [[ -z "${QUORINS_SESSION_BUS:-}" && -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin" "$@"
fi

if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  mkdir -p build/run-home
  exec tests/e2e/session.sh --keep-home "$(pwd)/build/run-home" --compositor -- "$0" "$@"
fi

echo "No display found: running on virtual display $DISPLAY (home: build/run-home)."
"$bin" "$@" &
app=$!
trap 'kill $app 2>/dev/null; wait $app 2>/dev/null' EXIT INT TERM
sleep "${QUORINS_SCREENSHOT_DELAY:-6}"
if kill -0 $app 2>/dev/null; then
  import -window root build/screenshot.png
  echo "Screenshot of the virtual display saved to build/screenshot.png"
else
  wait $app; echo "Quorins ended early with code $?" >&2; exit 1
fi
if [[ -n "${QUORINS_RUN_SECONDS:-}" ]]; then
  sleep "$QUORINS_RUN_SECONDS"
else
  echo "Quorins is running; press Ctrl+C to stop it."
  wait $app
fi
