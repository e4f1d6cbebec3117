#!/usr/bin/env bash
# Builds and runs the memory store benchmark: bench/memory/run.sh [scratch folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build q_memory q_shell q_common >/dev/null
mkdir -p build/bench
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Isrc -Itests/native bench/memory/bench_memory.cpp \
  build/libq_memory.a build/libq_shell.a build/libq_common.a \
  $(pkg-config --cflags --libs sqlite3 nlohmann_json) -pthread -o build/bench/bench_memory
exec build/bench/bench_memory "$@"
