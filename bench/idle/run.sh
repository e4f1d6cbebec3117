#!/usr/bin/env bash
# The idle app beside a bare transparent WebKitGTK window (CPU, wake-ups, X server time), and
# starts without a white frame.   bench/idle/run.sh [idle seconds, default 60] [starts, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_idle quorins >/dev/null
exec build/bench/bench_idle "$@"
