#!/bin/sh
# Runs bench_event_loop RUNS times (default 3) and prints the median of each figure with the goals.
# The fake service runs as its own program at a lower priority (tarvik-fake-service of the build),
# so that its encryption takes as little as possible of the cores the app runs on.
# usage: bench/app/run_lag_bench.sh BUILD_DIR [RUNS] [bench_event_loop options...]
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [RUNS] [bench_event_loop options...]" >&2
    exit 2
fi
build=$1
shift
runs=3
if [ $# -gt 0 ]; then
    runs=$1
    shift
fi
bench="$build/bench/bench_event_loop"
service="$build/tools/fake_service/tarvik-fake-service"
for program in "$bench" "$service"; do
    [ -x "$program" ] || { echo "$program is not built (configure with -DTARVIK_BUILD_BENCH=ON)" >&2; exit 1; }
done

results=$(mktemp)
output=$(mktemp)
trap 'rm -f "$results" "$output"' EXIT
i=1
while [ "$i" -le "$runs" ]; do
    echo "== run $i of $runs"
    "$bench" --service "$service" "$@" >"$output" 2>&1 || true
    grep -v '^demo' "$output" || true
    grep '^RESULT ' "$output" >>"$results" || true
    i=$((i + 1))
done

count=$(wc -l <"$results")
if [ "$count" -eq 0 ]; then
    echo "no run produced figures" >&2
    exit 1
fi
median() {
    sed -n "s/.* $1=\([0-9.]*\).*/\1/p" "$results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "== medians of $count runs"
printf 'samples %s\n' "$(median samples)"
printf 'p50 lateness %s ms\n' "$(median p50)"
printf 'p99 lateness %s ms   (goal <= 4 ms)\n' "$(median p99)"
printf 'max lateness %s ms   (goal <= 16 ms)\n' "$(median max)"
printf 'transfers %s MB/s together\n' "$(median mbps)"
printf 'engine notifications %s per s; one full pass of the job list %s ms\n' "$(median notes)" "$(median pass)"
printf "GUI thread's own CPU time between firings: p99 %s ms, max %s ms\n" "$(median busyp99)" "$(median busymax)"
printf 'idle (nothing running, 3 s): p99 %s ms, max %s ms   (the machine'"'"'s own noise)\n' "$(median idlep99)" "$(median idlemax)"
