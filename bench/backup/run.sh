#!/usr/bin/env bash
# Pull throughput beside raw AES-256-GCM, in a private network namespace.
#   bench/backup/run.sh [MiB]   (default 1024; QUORINS_BENCH_QUICK=1: 16)
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_backup >/dev/null
if ! unshare -rn true 2>/dev/null; then
  echo "unshare -rn is not permitted here; the bench needs a private network namespace" >&2
  exit 2
fi
mib=${1:-1024}
[[ -n ${QUORINS_BENCH_QUICK:-} ]] && mib=16
exec unshare -rn build/bench/bench_backup "$mib"
