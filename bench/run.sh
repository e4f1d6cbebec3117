#!/usr/bin/env bash
# Benchmarks, each printed beside a baseline measured in the same run (as ratios).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
QUORINS_BIN="${QUORINS_BIN:-$(pwd)/build/quorins}" node bench/bridge.bench.mjs
