#!/usr/bin/env bash
# Draws every screen of the design gallery offscreen, in fresh HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_RUNTIME_DIR and TMPDIR folders, and fails when it fails or prints anything on standard error: a warning
# from Qt there is a layout or paint fault a user's terminal would show too.
# Usage: gallery_check.sh <velta-screenshots> <output folder>
set -u
gallery="$1"
out="$2"
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/cache" "$sandbox/tmp" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CACHE_HOME="$sandbox/cache" TMPDIR="$sandbox/tmp" \
  XDG_RUNTIME_DIR="$sandbox/runtime" \
  QT_QPA_PLATFORM=offscreen "$gallery" "$out" 2>"$sandbox/stderr"
code=$?
if [ "$code" -ne 0 ]; then
  echo "FAIL: the gallery exited with $code"
fi
if [ -s "$sandbox/stderr" ]; then
  echo "FAIL: the gallery printed on standard error:"
  cat "$sandbox/stderr"
  code=1
fi
exit "$code"
