#!/usr/bin/env bash
# Frame time while idle: the work in each frame callback that draws, through the GL work done,
# of the app's standing bot beside the bare window's minimal scene (bench/bare_window.h).
#   bench/frames/run.sh   (QUORINS_BENCH_QUICK=1: short stretches; checks that it runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/prepare.sh
in_session "$0" "$@"
build_for bench_frames
exec node bench/frames/frames.mjs "$@"
