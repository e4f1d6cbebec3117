#!/usr/bin/env bash
# The safe store beside raw AES-256-GCM: bench/safe/run.sh [scratch folder]
# (QUORINS_BENCH_QUICK=1: a 1 MiB item, one run)
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_safe >/dev/null
exec build/bench/bench_safe "$@"
