#!/usr/bin/env bash
# Builds and runs the safe store benchmark: bench/safe/run.sh [scratch folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build q_safe q_drop q_agent q_shell q_common >/dev/null
mkdir -p build/bench
g++ -std=c++20 -O2 -Wall -Wextra -Isrc -Itests/native bench/safe/bench_safe.cpp \
  -Wl,--start-group build/libq_safe.a build/libq_drop.a build/libq_agent.a build/libq_shell.a build/libq_common.a \
  -Wl,--end-group $(pkg-config --cflags --libs gtk+-3.0 libsecret-1 openssl nlohmann_json xcb xcb-screensaver pam) \
  -pthread -o build/bench/bench_safe
exec build/bench/bench_safe "$@"
