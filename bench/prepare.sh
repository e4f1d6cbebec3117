# Sourced by the benchmarks' run.sh scripts (from the project root): the session and the build
# they all need.
#   in_session "$0" "$@"   runs the script again inside a private desktop session, unless in one
#   build_for TARGET...    builds the app and the bench's own targets (configuring once)

in_session() {
  if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
    exec tests/e2e/session.sh -- "$@"
  fi
}

build_for() {
  test -f build/build.ninja || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build "$@" quorins >/dev/null
}
