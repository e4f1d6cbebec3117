#!/usr/bin/env bash
# Frame time while idle: the work in each frame callback that draws, through the GL work done,
# of the app's standing bot beside the bare window's minimal scene (bench/bare_window.h).
#   bench/frames/run.sh   (QUORINS_BENCH_QUICK=1: short stretches; checks that it runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build bench_frames quorins >/dev/null
exec node bench/frames/frames.mjs "$@"
