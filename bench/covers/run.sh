#!/usr/bin/env bash
# The cursor watch: one tick with 30 other windows open beside a bare pointer query, and the
# idle app's CPU beside a bare 30 ms pointer loop.
#   bench/covers/run.sh [idle seconds, default 60; QUORINS_BENCH_QUICK=1: 0, the tick only]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/prepare.sh
in_session "$0" "$@"
build_for bench_covers
if [[ -n ${QUORINS_BENCH_QUICK:-} ]]; then set -- 0; fi
exec build/bench/bench_covers "$@"
