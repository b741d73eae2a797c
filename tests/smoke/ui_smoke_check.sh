#!/usr/bin/env bash
# Runs `velta-agent --run-ui-smoke` in fresh HOME, XDG_DATA_HOME and TMPDIR folders and checks its
# whole output, its exit code and that it leaves no folder behind; then the same with a scripted
# command the policy runs without asking, where only the approval check must fail.
# Usage: ui_smoke_check.sh <velta-agent>
set -u
agent="$1"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

header="Velta Agent — UI smoke (RunController + MockProviderClient)"
checks=(
  "run starts (isRunning)"
  "live step entries were published during the run"
  "plan was published (update_plan intercepted)"
  "task status went active while running"
  "approval card surfaced and resolved (guarded mode)"
  "run completed with a final answer"
  "isRunning cleared after the run"
  "live timeline folded into history after the run"
  "token usage accumulated"
  "no dangling approval"
  "task status is Done"
  "history has prompt + run (got 2)"
  "last history entry is the agent run"
  "run message embeds the steps (got 3)"
  "run message carries the finished plan"
  "task bound to a workspace"
  "terminal feed captured output"
  "reopened controller reattaches the workspace"
  "reopened controller restores the last plan"
)

# expected_output <name of the check that fails, or empty>
expected_output() {
  echo "$header"
  local failing=0
  for check in "${checks[@]}"; do
    if [ "$check" = "$1" ]; then
      echo "  ✘ $check"
      failing=1
    else
      echo "  ✔ $check"
    fi
  done
  if [ "$failing" = 1 ]; then echo "UI smoke: 1 check(s) FAILED."; else echo "UI smoke: all checks passed."; fi
}

# run_case <label> <expected exit> <failing check or empty> [VAR=value...]
run_case() {
  local label="$1" want_code="$2" failing="$3"
  shift 3
  local base
  base=$(mktemp -d)
  mkdir -p "$base/home" "$base/data" "$base/tmp"
  local out code
  out=$(env -u VELTA_MOCK_BASH HOME="$base/home" XDG_DATA_HOME="$base/data" TMPDIR="$base/tmp" "$@" \
        "$agent" --run-ui-smoke 2>"$base/stderr")
  code=$?
  [ "$code" = "$want_code" ] || fail "$label: exit $code, expected $want_code"
  if [ "$out" != "$(expected_output "$failing")" ]; then
    fail "$label: output differs"
    diff <(expected_output "$failing") <(echo "$out")
  fi
  if compgen -G "$base/tmp/VeltaAgent-uismoke-*" >/dev/null; then fail "$label: a VeltaAgent-uismoke- folder remains"; fi
  local workspaces="$base/data/VeltaAgent/Workspaces"
  if [ -d "$workspaces" ] && [ -n "$(ls -A "$workspaces")" ]; then fail "$label: Workspaces is not empty"; fi
  rm -rf "$base"
}

run_case "passing run" 0 ""
run_case "read-only command" 1 "approval card surfaced and resolved (guarded mode)" VELTA_MOCK_BASH="git status"
exit "$failed"
