#!/usr/bin/env bash
# Getting the local brain's release (download over HTTPS, digest check, unpack) beside curl,
# sha256sum and tar on the same archive from the same fake site.
#   bench/brain/run.sh [MiB]   (default 256; QUORINS_BENCH_QUICK=1: 8 MiB, one round)
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_brain >/dev/null
mib=${1:-256}
rounds=3
if [[ -n ${QUORINS_BENCH_QUICK:-} ]]; then mib=8; rounds=1; fi
exec build/bench/bench_brain "$mib" "$rounds" "$(pwd)/tests/fakes"
