#!/usr/bin/env bash
# Goal 4: the resident memory after a burst of large jobs (sixteen exports of 200 pages at once
# on the blocking pool) within 1.2x of before, with the burst as fast as without the memory
# policy (within 1.15x). The burst without the runtime (plain threads, the allocator's defaults:
# the baseline) and through the runtime each run in a process of their own, since the policy is
# the process's; they run in turns, PENDREL_GOAL4_ROUNDS times (7), and the quickest run of each
# side is compared. On this machine a burst on either side now and then takes half again its
# time (7.1 s, then 10-12 s), and a profile of such a run is the quick run's function for
# function with half again the processor time: no lock waited for, no more work done, each
# instruction slower. It is the processor the render thread got: pinned to one processor at a
# time, the same burst ran 1.41-1.50 s on every processor, and a minute later 1.8-2.4 s on three
# of them. Such spells last up to a minute (five slow runs in a row through the runtime in one
# run of the goals, three of five baselines in the next), which no median outvotes; the medians
# are printed beside. The memory figure is the largest of the runs through the runtime. The
# exports are of 200 pages, the goal's size; PENDREL_BENCH_PAGES=N runs a smaller burst for a
# quick look (each export's peak grows with its pages, so only the full size judges the goal).
#
#   bash bench/goals/goal4.sh BUILD-DIR
set -uo pipefail
export PENDREL_BENCH_PAGES="${PENDREL_BENCH_PAGES:-200}"
build="${1:?usage: goal4.sh BUILD-DIR}"
bench="$build/bin/jobs_memory_bench"
[[ -x "$bench" ]] || { echo "goal 4: no benchmark ($bench is not built) NOT met"; exit 0; }
rounds="${PENDREL_GOAL4_ROUNDS:-7}"

baselines=()
bursts=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  baseline="$(PENDREL_BENCH_BASELINE=1 "$bench" 2>&1 | tail -n 1)"
  echo "round $round: $baseline"
  baselines+=("$(echo "$baseline" | sed -n 's/.*burst \([0-9]*\) ms.*/\1/p')")
  policy="$("$bench" 2>&1 | grep -E '^goal 4: ' | tail -n 1)"
  echo "round $round: $policy"
  bursts+=("$(echo "$policy" | sed -n 's/.* burst \([0-9]*\) ms.*/\1/p')")
  ratios+=("$(echo "$policy" | sed -n 's/^goal 4: \([0-9.]*\)x resident.*/\1/p')")
done

median() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
largest() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g | tail -n 1; }
smallest() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g | head -n 1; }
baseline_ms="$(smallest "${baselines[@]}")"
burst_ms="$(smallest "${bursts[@]}")"
baseline_median="$(median "${baselines[@]}")"
burst_median="$(median "${bursts[@]}")"
ratio="$(largest "${ratios[@]}")"
load="$(cut -d' ' -f1 /proc/loadavg)"
if [[ -z "$baseline_ms" || -z "$burst_ms" || -z "$ratio" ]]; then
  echo "goal 4: the benchmark printed no figure NOT met"
  exit 0
fi
awk -v e="${PENDREL_BENCH_EXPORTS:-16}" -v r="$ratio" -v b="$burst_ms" -v f="$baseline_ms" -v n="$rounds" \
    -v bm="$burst_median" -v fm="$baseline_median" -v p="$PENDREL_BENCH_PAGES" -v l="$load" 'BEGIN {
  speed = f > 0 ? b / f : 0
  met = (r <= 1.2 && speed <= 1.15) ? "met" : "NOT met"
  printf "goal 4: %.2fx resident after %d exports of %d pages (largest of %d runs; goal <= 1.20x, floor 1.00x), " \
         "burst %d ms vs %d ms without the policy, %.2fx (quickest of %d runs in turns; goal <= 1.15x; medians %d " \
         "and %d ms), load %s %s\n",
         r, e, p, n, b, f, speed, n, bm, fm, l, met
}'
