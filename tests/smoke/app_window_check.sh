#!/usr/bin/env bash
# Opens the windowed app on a private X server, in fresh HOME and XDG_DATA_HOME folders, and
# checks it is still running a few seconds later: a program that dies at its first window (a
# library it loads, a sanitizer's report) fails here, where the offscreen tests never reach.
# Usage: app_window_check.sh <velta-agent-app>
set -u
app="$1"
home="$(mktemp -d "${TMPDIR:-/tmp}/velta-app-window.XXXXXX")"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" "$app" >"$home/out" 2>&1 &
pid=$!
sleep 5
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "FAIL: the app ended at its first window (exit $?):"
  cat "$home/out"
  exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null
echo "the app runs with its window open"
