#!/usr/bin/env bash
# Agent channel "here" round trip beside a plain loopback echo, as ratios.
#   bench/agent/run.sh [rounds]   (QUORINS_BENCH_QUICK=1: a few rounds)
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_agent >/dev/null
if [[ -n ${QUORINS_BENCH_QUICK:-} ]]; then set -- 11; fi
exec build/bench/bench_agent "$@"
