#!/usr/bin/env bash
# Pointer onto the standing bot until its window takes a click there, and off it until the
# desktop does, against the cursor watch's tick.
#   bench/pointer/run.sh [tries each, default 50; QUORINS_BENCH_QUICK=1: 5, with a compositor only]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_pointer quorins >/dev/null
exec node bench/pointer/pointer.mjs "$@"
