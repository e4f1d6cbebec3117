#!/usr/bin/env bash
# Runs every benchmark; each prints its figures as ratios against a baseline measured in the same run.
#   bench/run.sh [--quick] [name ...]   (names: the folders and .mjs files of bench/)
# --quick runs each with small sizes, only to show that it still builds and runs (no figures to judge).
set -uo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi
export QUORINS_BIN="$(pwd)/build/quorins"
if [[ ${1:-} == --quick ]]; then
  export QUORINS_BENCH_QUICK=1
  shift
fi
names=("$@")
if ((${#names[@]} == 0)); then
  for f in bench/*/run.sh bench/*.mjs; do
    [[ -e $f ]] || continue
    n=${f#bench/}; n=${n%/run.sh}; n=${n%.mjs}
    names+=("$n")
  done
fi
rc=0
for n in "${names[@]}"; do
  echo "== $n"
  if [[ -x bench/$n/run.sh ]]; then bench/$n/run.sh || { echo "!! $n failed"; rc=1; }
  elif [[ -f bench/$n.mjs ]]; then node "bench/$n.mjs" || { echo "!! $n failed"; rc=1; }
  else echo "no benchmark named $n" >&2; rc=1
  fi
done
exit $rc
