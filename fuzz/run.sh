#!/usr/bin/env bash
# Runs fuzz targets over their seed corpora: fuzz/run.sh <build dir> <seconds> [target ...]
# (all targets when none are named), FUZZ_JOBS of them at once (default 1). Fails when any
# target finds a crash, leak, undefined behaviour or unit slower than 2 s (10 s for
# the effect oracle). New inputs and crash
# files go to a temporary folder, never into the repository; a failed target's crash file and
# log are kept there and their paths printed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(shell_policy sse_reader provider_streams json_records effect_oracle)
fi
jobs="${FUZZ_JOBS:-1}"

work="$(mktemp -d "${TMPDIR:-/tmp}/velta-fuzz.XXXXXX")"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "no fuzz target $name ($build/fuzz/fuzz_$name)" >&2
    exit 2
  fi
done

# One target; its findings stay in $work/<name>, which is removed when there are none.
fuzz_one() {
  local name="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  local dict=()
  if [ -f "$here/$name.dict" ]; then
    dict=(-dict="$here/$name.dict")
  fi
  # The first corpus folder receives the new inputs; the seeds are only read. Scratch folders a
  # target makes (and leaves behind when it crashes) go with the rest.
  # The effect oracle runs each line in its sandbox under up to two limits, 1 s each at most.
  local unit=2
  if [ "$name" = effect_oracle ]; then unit=10; fi
  if ! TMPDIR="$dir/tmp" "$build/fuzz/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -timeout="$unit" \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$here/corpus/$name" \
      2>"$dir/log"; then
    { tail -n 60 "$dir/log"
      echo "fuzz_$name failed; the input is in $dir/artifacts/ (log: $dir/log)"; } >&2
    return 1
  fi
  { echo "== fuzz_$name, ${seconds}s"
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::slowest_unit_time_sec' "$dir/log" || true
  } >"$work/$name.summary"
  rm -rf "$dir"
}

# Started in order, at most $jobs at once; all run the same time, so the oldest ends first.
pids=()
failed=0
for name in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
  echo "== fuzz_$name for ${seconds}s"
  fuzz_one "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
for name in "${targets[@]}"; do
  cat "$work/$name.summary" 2>/dev/null || true
done
if [ "$failed" -ne 0 ]; then
  exit 1
fi
rm -rf "$work"
