#!/usr/bin/env bash
# Agent channel "here" round trip beside a plain loopback echo, as ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_agent >/dev/null
exec build/bench_agent "$@"
