#!/usr/bin/env bash
# Runs every test suite inside one private desktop session and prints a line per suite and a
# total line "N passed, N failed[, N skipped] in T", each with its time. Exits non-zero when anything failed.
# The e2e files run side by side, each in a desktop session of its own (they change the screen,
# the monitors and the focus), QUORINS_E2E_JOBS at a time (default: two, or one on one core:
# much of a file's time is waiting on the app, and each app draws with software GL).
#   tools/test.sh [native|asan|web|e2e|bench ...]   (default: all)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  exec tests/e2e/session.sh -- "$0" "$@"
fi

suites=("$@")
((${#suites[@]})) || suites=(native asan web e2e bench)
jobs=$(nproc)
out_dir="$root/build/test-results"
mkdir -p "$out_dir"

total_pass=0 total_fail=0 total_skip=0
summary=()

# Seconds as "12m34s" (or "34s").
took() { (($1 >= 60)) && printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)) || printf '%ds' "$1"; }

suite_start=$SECONDS
add() {  # suite pass fail skip (the time is since the suite started)
  total_pass=$((total_pass + $2)); total_fail=$((total_fail + $3)); total_skip=$((total_skip + $4))
  local line="$1: $2 passed, $3 failed"
  (($4)) && line+=", $4 skipped"
  line+=" in $(took $((SECONDS - suite_start)))"
  suite_start=$SECONDS
  summary+=("$line")
}

run_ctest() {  # suite build-dir
  local suite=$1 dir=$2 junit="$out_dir/$1.xml"
  rm -f "$junit"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-junit "$junit" >"$out_dir/$suite.log" 2>&1
  local rc=$?
  if [[ ! -f $junit ]]; then
    cat "$out_dir/$suite.log"
    add "$suite" 0 1 0
    return
  fi
  local head tests failures skipped
  head=$(tr '\n\t' '  ' <"$junit" | grep -o '<testsuite [^>]*' | head -1)
  tests=$(grep -o ' tests="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
  failures=$(grep -o ' failures="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
  skipped=$(grep -o ' skipped="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
  tests=${tests:-0} failures=${failures:-0} skipped=${skipped:-0}
  if ((failures)) || ((rc && !failures)); then
    grep -E 'Failed|\*\*\*|Timeout|Exception' "$out_dir/$suite.log" | head -50
    sed -n '/The following tests FAILED/,$p' "$out_dir/$suite.log"
    ((failures)) || failures=1
  fi
  if ((tests == 0)); then
    echo "$suite: no tests ran" >&2
    failures=$((failures + 1))
  fi
  add "$suite" $((tests - failures - skipped)) "$failures" "$skipped"
}

# Counts of a TAP file: "pass fail skip".
tap_counts() {
  local pass fail skip
  pass=$(grep -E '^# pass ' "$1" | tail -1 | awk '{print $3}')
  fail=$(grep -E '^# fail ' "$1" | tail -1 | awk '{print $3}')
  skip=$(grep -E '^# skipped ' "$1" | tail -1 | awk '{print $3}')
  echo "${pass:-0} ${fail:-0} ${skip:-0}"
}

show_failures() {  # tap-file
  grep -E -B2 -A25 '^ *not ok' "$1" | head -200
}

run_node() {  # suite files...
  local suite=$1; shift
  if (($# == 0)); then add "$suite" 0 0 0; return; fi
  # One file per core: the files share nothing (temp dirs of their own, ports the system picks).
  node --test --test-reporter=tap --test-concurrency="$jobs" "$@" >"$out_dir/$suite.tap" 2>&1
  local rc=$?
  local pass fail skip
  read -r pass fail skip < <(tap_counts "$out_dir/$suite.tap")
  if ((fail)) || ((rc)); then
    show_failures "$out_dir/$suite.tap"
    ((fail)) || fail=1
  fi
  add "$suite" "$pass" "$fail" "$skip"
}

# The e2e files, each under a fresh tests/e2e/session.sh (its own display, window manager, bus,
# keyring and home), several at once; each file's TAP goes to build/test-results/e2e/FILE.tap.
# The longest files of the last run start first, so the slowest one does not start last.
run_e2e() {  # files...
  if (($# == 0)); then add e2e 0 0 0; return; fi
  local dir="$out_dir/e2e" cores limit
  cores=$(nproc)
  limit=${QUORINS_E2E_JOBS:-$((cores > 1 ? 2 : 1))}
  ((limit >= 1)) || limit=1
  mkdir -p "$dir"
  local f name ms order=()
  for f in "$@"; do
    name=$(basename "$f" .test.mjs)
    ms=$(grep -E '^# duration_ms ' "$dir/$name.tap" 2>/dev/null | tail -1 | awk '{printf "%d", $3}')
    order+=("${ms:-999999999} $f")
  done
  mapfile -t order < <(printf '%s\n' "${order[@]}" | sort -rn | cut -d' ' -f2-)
  local -A rcs=() names=()
  local running=0 pid done_pid rc
  reap() {  # waits for one of the files to finish
    while :; do
      done_pid=""
      wait -n -p done_pid; rc=$?
      [[ -n $done_pid ]] || { running=0; return; }
      [[ -n ${names[$done_pid]:-} ]] && break
    done
    rcs[$done_pid]=$rc; running=$((running - 1))
  }
  for f in "${order[@]}"; do
    while ((running >= limit)); do reap; done
    name=$(basename "$f" .test.mjs)
    # A file that hangs (a process it started and never ended) is ended after half an hour and
    # counts as failed, so one hang cannot eat the whole run.
    env -u QUORINS_SESSION_BUS -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
      timeout --kill-after=60 1800 tests/e2e/session.sh -- node --test --test-reporter=tap "$f" >"$dir/$name.tap" 2>&1 &
    pid=$!
    names[$pid]=$name
    running=$((running + 1))
  done
  while ((running > 0)); do reap; done
  local pass=0 fail=0 skip=0 p x k
  : >"$out_dir/e2e.tap"
  for pid in $(for pid in "${!names[@]}"; do echo "${names[$pid]} $pid"; done | sort | cut -d' ' -f2); do
    name=${names[$pid]}
    cat "$dir/$name.tap" >>"$out_dir/e2e.tap"
    read -r p x k < <(tap_counts "$dir/$name.tap")
    if ((x)) || ((${rcs[$pid]:-1})); then
      echo "--- e2e/$name.test.mjs (build/test-results/e2e/$name.tap)"
      show_failures "$dir/$name.tap"
      ((x)) || { x=1; tail -20 "$dir/$name.tap"; }
    fi
    pass=$((pass + p)) fail=$((fail + x)) skip=$((skip + k))
  done
  add e2e "$pass" "$fail" "$skip"
}

# Every benchmark once in its quick mode (small sizes, figures not judged): one passes when it
# builds and runs to the end.
run_benches() {
  local pass=0 fail=0 f n
  : >"$out_dir/bench.log"
  for f in bench/*/run.sh bench/*.mjs; do
    [[ -e $f ]] || continue
    n=${f#bench/}; n=${n%/run.sh}; n=${n%.mjs}
    if QUORINS_BIN="$root/build/quorins" bench/run.sh --quick "$n" >>"$out_dir/bench.log" 2>&1; then
      pass=$((pass + 1))
    else
      echo "bench $n failed (see $out_dir/bench.log)"
      fail=$((fail + 1))
    fi
  done
  add bench "$pass" "$fail" 0
}

for s in "${suites[@]}"; do
  suite_start=$SECONDS
  case "$s" in
    native) run_ctest native build ;;
    asan)
      # The native tests and the whole app, built with ASan and UBSan (no benchmarks); the app
      # once through a start and a quit.
      cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORINS_SANITIZE=ON \
        -DQUORINS_TESTS_ONLY=OFF -DQUORINS_BENCHES=OFF >/dev/null || { add asan 0 1 0; continue; }
      if ! ninja -C build-asan >"$out_dir/asan-build.log" 2>&1; then
        tail -40 "$out_dir/asan-build.log"; add asan 0 1 0; continue
      fi
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_ctest asan build-asan
      QUORINS_ASAN_BIN="$root/build-asan/quorins" run_node asan-app tests/e2e/sanitized.test.mjs ;;
    web) run_node web $(ls tests/web/*.test.mjs 2>/dev/null) ;;
    # The sanitized app's check runs with the asan suite, on that build.
    e2e) QUORINS_BIN="$root/build/quorins" run_e2e $(ls tests/e2e/*.test.mjs 2>/dev/null | grep -v '/sanitized\.test\.mjs$') ;;
    bench) run_benches ;;
    *) echo "unknown suite $s" >&2; exit 2 ;;
  esac
done

for line in "${summary[@]}"; do echo "$line"; done
final="$total_pass passed, $total_fail failed"
((total_skip)) && final+=", $total_skip skipped"
final+=" in $(took $SECONDS)"
echo "$final"
((total_fail == 0))
