#!/usr/bin/env bash
# Start-to-exit wall time and peak resident memory of velta-agent's command-line modes, built
# in Release (`make bench`). Each mode runs `runs` times in a throw-away HOME; the script prints
# the median and the worst wall time and the largest peak resident set.
#
# Usage: bench/cli_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}

make bench >/dev/null
bin=$PWD/build-bench/velta-agent
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox XDG_DATA_HOME=$sandbox/data TMPDIR=$sandbox

# measure <label> <arguments...>
measure() {
  local label=$1
  shift
  local walls=() peak=0 start end rss
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$sandbox/rss" "$bin" "$@" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    walls+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')")
    rss=$(tail -n 1 "$sandbox/rss")
    ((rss > peak)) && peak=$rss
  done
  printf '%s\n' "${walls[@]}" | sort -n | awk -v label="$label" -v peak="$peak" '
    { w[NR] = $1 }
    END { printf "%-28s median %6.1f ms   worst %6.1f ms   peak RSS %5.1f MB\n",
                 label, w[int((NR + 1) / 2)], w[NR], peak / 1024 }'
}

measure "velta-agent --verify-policy" --verify-policy
measure "velta-agent --run-mock" --run-mock
