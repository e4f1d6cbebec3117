#!/usr/bin/env bash
# The cursor watch: one tick with 30 other windows open beside a bare pointer query, and the
# idle app's CPU beside a bare 30 ms pointer loop.
#   bench/covers/run.sh [idle seconds, default 60; QUORINS_BENCH_QUICK=1: 0, the tick only]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_covers quorins >/dev/null
if [[ -n ${QUORINS_BENCH_QUICK:-} ]]; then set -- 0; fi
exec build/bench/bench_covers "$@"
