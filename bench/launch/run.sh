#!/usr/bin/env bash
# Start to the first frame on screen: the app beside the bare window's minimal scene.
#   bench/launch/run.sh [starts each, default 10; QUORINS_BENCH_QUICK=1: 1]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/prepare.sh
in_session "$0" "$@"
build_for bench_launch
exec build/bench/bench_launch "$@"
