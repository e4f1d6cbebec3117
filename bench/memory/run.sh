#!/usr/bin/env bash
# The memory store beside raw SQLite: bench/memory/run.sh [scratch folder]
# (QUORINS_BENCH_QUICK=1: a small store, one run)
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_memory >/dev/null
exec build/bench/bench_memory "$@"
