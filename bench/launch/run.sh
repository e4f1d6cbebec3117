#!/usr/bin/env bash
# Start to the first frame on screen: the app beside the bare window's minimal scene.
#   bench/launch/run.sh [starts each, default 10; QUORINS_BENCH_QUICK=1: 1]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_launch quorins >/dev/null
exec build/bench/bench_launch "$@"
