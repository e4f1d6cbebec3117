#!/usr/bin/env bash
# Runs a command inside a private desktop session: Xvfb on a free display, openbox, a D-Bus
# session bus with an unlocked gnome-keyring, and a throw-away home. All of it stops afterwards.
#   session.sh [--keep-home DIR] [--compositor] -- command args...
set -euo pipefail

if [[ -z "${QUORINS_SESSION_BUS:-}" ]]; then
  export QUORINS_SESSION_BUS=1
  exec dbus-run-session -- "$0" "$@" 2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi

home=""
compositor=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --keep-home) home="$2"; shift 2 ;;
    --compositor) compositor=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n "${tmp_home:-}" ]] && rm -rf "$tmp_home"
}
trap cleanup EXIT

if [[ -z "$home" ]]; then
  tmp_home=$(mktemp -d -t quorins-home.XXXXXX)
  home="$tmp_home"
fi
mkdir -p "$home"
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/.run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Compiled GL shaders are kept for every app of the session and of the sessions started inside it,
# as on a person's machine, where they stay in the cache home between starts. Each app here gets a
# cache home of its own, and software GL compiling the bot's shaders anew takes seconds per start.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-$XDG_CACHE_HOME/mesa_shader_cache}"

# A free display number: Xvfb picks it and writes it to the pipe.
fifo=$(mktemp -u -t quorins-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -ac 9>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 num <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1  # no accessibility bus in a private test session

# The window manager is started again should it ever end, or should it stay up for half a minute
# without owning the screen (a test left without one would see no work area and no stacking).
# Each end is written to the session's window-manager log, which a check that finds no window
# manager prints.
export QUORINS_WM_LOG="$XDG_RUNTIME_DIR/wm.log"
(
  set +e
  wm="" lost=0
  while :; do
    if [[ -z $wm ]] || ! kill -0 "$wm" 2>/dev/null; then
      if [[ -n $wm ]]; then wait "$wm"; echo "openbox ended ($?) at $(date +%T.%N)"; fi
      openbox --sm-disable &
      wm=$! lost=0
    elif xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      lost=0
    elif ((++lost >= 30)); then
      echo "openbox up but not owning the screen for 30 s: ended at $(date +%T.%N)"
      kill -9 "$wm" 2>/dev/null
    fi
    sleep 1
  done
) >>"$QUORINS_WM_LOG" 2>&1 &
pids+=($!)
if ((compositor)); then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi

# An unlocked login keyring on the private bus, so the Secret Service answers.
eval "$(printf 'quorins-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

# Wait for the window manager to own the screen.
owned=0
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { owned=1; break; }
  sleep 0.1
done
((owned)) || { echo "no window manager on $DISPLAY after 30 s; its log:" >&2; cat "$QUORINS_WM_LOG" >&2; }

set +e
"$@"
rc=$?
exit $rc
