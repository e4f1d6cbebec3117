#!/usr/bin/env bash
# The idle app beside a bare transparent WebKitGTK window (CPU, wake-ups, X server time), and
# starts without a white frame.   bench/idle/run.sh [idle seconds, default 60] [starts, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/prepare.sh
in_session "$0" "$@"
build_for bench_idle
exec build/bench/bench_idle "$@"
