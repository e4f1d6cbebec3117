#!/usr/bin/env bash
# Pull throughput beside raw AES-256-GCM, in a private network namespace.
#   bench/backup/run.sh [MiB]   (default 1024)
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build q_backup >/dev/null
libs=(build/libq_backup.a build/libq_drop.a build/libq_agent.a build/libq_shell.a build/libq_common.a)
g++ -std=c++20 -O2 -Wall -Wextra -Isrc -Itests/native bench/backup/pull_bench.cpp \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  $(pkg-config --cflags --libs openssl gio-2.0 nlohmann_json) -pthread -o build/bench_backup
if ! unshare -rn true 2>/dev/null; then
  echo "unshare -rn is not permitted here; the bench needs a private network namespace" >&2
  exit 2
fi
exec unshare -rn build/bench_backup "${1:-1024}"
