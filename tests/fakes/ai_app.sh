#!/bin/sh
# A stand-in AI app ("claude", "codex": named by the file it is installed as). It records its
# arguments, working folder, environment and input in $QT_FAKE_DIR/<name>/, then runs the shell
# snippet "script" there when present, else prints "out" and "err", copies "last" to its
# --output-last-message file and exits with "code". A "broken" file makes --version fail.
d="$QT_FAKE_DIR/${0##*/}"
if [ "$1" = "--version" ]; then
  [ -e "$d/broken" ] && exit 3
  echo 1.0.0
  exit 0
fi
printf '%s\0' "$@" > "$d/argv"
pwd -P > "$d/cwd"
env -0 > "$d/env"
last=""
prev=""
for a in "$@"; do
  [ "$prev" = "--output-last-message" ] && last="$a"
  prev="$a"
done
if [ -e "$d/script" ]; then
  . "$d/script"
  exit $?
fi
cat > "$d/stdin"
[ -e "$d/out" ] && cat "$d/out"
[ -e "$d/err" ] && cat "$d/err" >&2
[ -e "$d/last" ] && [ -n "$last" ] && cp "$d/last" "$last"
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
