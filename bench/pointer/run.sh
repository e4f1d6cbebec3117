#!/usr/bin/env bash
# Pointer onto the standing bot until its window takes a click there, and off it until the
# desktop does, against the cursor watch's tick.
#   bench/pointer/run.sh [tries each, default 50; QUORINS_BENCH_QUICK=1: 5, with a compositor only]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/prepare.sh
in_session "$0" "$@"
build_for bench_pointer
exec node bench/pointer/pointer.mjs "$@"
