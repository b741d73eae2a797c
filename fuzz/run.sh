#!/usr/bin/env bash
# Runs fuzz targets over their seed corpora: fuzz/run.sh <build dir> <seconds> [target ...]
# (all targets when none are named). Exits non-zero at the first crash, leak, undefined
# behaviour or unit slower than 2 s. New inputs and crash files go to a temporary folder, never
# into the repository; a crash's file is kept and its path printed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(shell_policy sse_reader provider_streams json_records)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velta-fuzz.XXXXXX")"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

for name in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "no fuzz target $name ($program)" >&2
    exit 2
  fi
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts" "$work/$name/tmp"
  dict=()
  if [ -f "$here/$name.dict" ]; then
    dict=(-dict="$here/$name.dict")
  fi
  echo "== fuzz_$name for ${seconds}s"
  # The first corpus folder receives the new inputs; the seeds are only read.
  # Scratch folders a target makes (and leaves behind when it crashes) go with the rest.
  if ! TMPDIR="$work/$name/tmp" "$program" "${dict[@]}" -max_total_time="$seconds" -timeout=2 \
      -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
      "$work/$name/corpus" "$here/corpus/$name" 2>"$work/$name/log"; then
    tail -n 60 "$work/$name/log" >&2
    echo "fuzz_$name failed; the input is in $work/$name/artifacts/ (log: $work/$name/log)" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::slowest_unit_time_sec' "$work/$name/log" || true
  rm -rf "${work:?}/$name"
done
rm -rf "$work"
