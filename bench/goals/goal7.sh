#!/usr/bin/env bash
# Goal 7: a restore at most 1.3x the floor (the archive's bytes read, hashed, written and flushed
# once), both measured in the same run, without the backup's own row. Runs at 256 MiB of vault
# files instead of the benchmark's 1 GiB to stay within a minute or two on a busy machine
# (PENDREL_BENCH_BACKUP_MIB overrides it).
#
#   bash bench/goals/goal7.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal7.sh BUILD-DIR}"
bench="$build/bin/backup_bench"
[[ -x "$bench" ]] || { echo "goal 7: no benchmark ($bench is not built) NOT met"; exit 0; }
run=(taskset -c 2-7)
command -v taskset >/dev/null || run=()
PENDREL_BENCH_BACKUP_MIB="${PENDREL_BENCH_BACKUP_MIB:-256}" "${run[@]}" "$bench" \
  --benchmark_filter='BM_BareCopyAndBlake3|BM_Restore' 2>&1 | tail -n 5
