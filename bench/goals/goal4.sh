#!/usr/bin/env bash
# Goal 4: the resident memory after a burst of large jobs (sixteen exports of 200 pages at once
# on the blocking pool) within 1.2x of before, with the burst as fast as without the memory
# policy. Runs the burst twice: first without the runtime (plain threads, the allocator's
# defaults: the baseline), then through the runtime, which prints the goal line. The exports
# are of 60 pages here instead of 200 to stay near a minute or two on a busy machine
# (PENDREL_BENCH_PAGES=200 gives the full size; each export's peak grows with its pages).
#
#   bash bench/goals/goal4.sh BUILD-DIR
set -uo pipefail
export PENDREL_BENCH_PAGES="${PENDREL_BENCH_PAGES:-60}"
build="${1:?usage: goal4.sh BUILD-DIR}"
bench="$build/bin/jobs_memory_bench"
[[ -x "$bench" ]] || { echo "goal 4: no benchmark ($bench is not built) NOT met"; exit 0; }
run=(taskset -c 2-7)
command -v taskset >/dev/null || run=()
baseline="$(PENDREL_BENCH_BASELINE=1 "${run[@]}" "$bench" 2>&1)"
echo "$baseline" | tail -n 1
baseline_ms="$(echo "$baseline" | sed -n 's/.*burst \([0-9]*\) ms.*/\1/p' | tail -n 1)"
PENDREL_BENCH_BASELINE_MS="${baseline_ms:-0}" "${run[@]}" "$bench" 2>&1 | tail -n 3
