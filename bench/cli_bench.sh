#!/usr/bin/env bash
# Start-to-exit wall time and peak resident memory of velta-agent's command-line modes, built
# in Release (`make bench`), and the start-up floor under them: a usage error (`--run` without a
# task) run in turn with /bin/true and with two empty programs, one linked with the libraries
# velta-agent links now and one linked as it was while it linked libcurl and libcrypto (which it
# now opens only when a request or the key vault needs them).
# Each command runs `runs` times in a throw-away HOME; a comparison alternates its two commands
# and takes the ratio pair by pair, so a machine whose speed drifts still gives a fair ratio.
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

printf 'int main() { return 0; }\n' >"$sandbox/empty.cpp"
link=(-Wl,--no-as-needed -licui18n -licuuc -pthread)
g++ -O2 "$sandbox/empty.cpp" -o "$sandbox/empty-linked-now" "${link[@]}"
g++ -O2 "$sandbox/empty.cpp" -o "$sandbox/empty-linked-before" "${link[@]}" -lcrypto -lcurl

# wall_ms <command...>: one run's wall time in milliseconds, output discarded.
wall_ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure <label> <arguments...>
measure() {
  local label=$1
  shift
  local walls=() peak=0 rss
  for ((i = 0; i < runs; i++)); do
    walls+=("$(wall_ms /usr/bin/time -f '%M' -o "$sandbox/rss" "$bin" "$@")")
    rss=$(tail -n 1 "$sandbox/rss")
    ((rss > peak)) && peak=$rss
  done
  printf '%s\n' "${walls[@]}" | sort -n | awk -v label="$label" -v peak="$peak" '
    { w[NR] = $1 }
    END { printf "%-36s median %6.1f ms   worst %6.1f ms   peak RSS %5.1f MB\n",
                 label, w[int((NR + 1) / 2)], w[NR], peak / 1024 }'
}

# compare <label> <command B> -- <velta-agent arguments...>: A is velta-agent, B the yardstick.
compare() {
  local label=$1 yardstick=$2
  shift 3
  local a b ratios=() as=() bs=()
  for ((i = 0; i < runs; i++)); do
    a=$(wall_ms "$bin" "$@")
    b=$(wall_ms "$yardstick")
    as+=("$a")
    bs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }')")
  done
  printf '%-36s median %6.1f ms vs %6.1f ms   ratio %5.2f\n' "$label" \
    "$(printf '%s\n' "${as[@]}" | median)" "$(printf '%s\n' "${bs[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

measure "velta-agent --run (usage error)" --run
# The command line stays free of Qt: not a single Qt library is loaded on the way to its exit.
qt_loaded=$(LD_DEBUG=files "$bin" --run 2>&1 >/dev/null | grep -c 'file=libQt' || true)
printf '%-36s %s Qt libraries loaded\n' "velta-agent --run (usage error)" "$qt_loaded"
measure "velta-agent --verify-policy" --verify-policy
measure "velta-agent --run-mock" --run-mock
compare "usage error vs /bin/true" /bin/true -- --run
compare "usage error vs empty, linked now" "$sandbox/empty-linked-now" -- --run
compare "usage error vs empty, linked before" "$sandbox/empty-linked-before" -- --run
