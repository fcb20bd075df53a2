#!/usr/bin/env bash
# Goal 7: a restore of a data folder with 1 GiB of vault files at most 1.3x the floor (the
# archive the restore reads, read, hashed, written and flushed once), the two measured in turns
# in the same run. PENDREL_BENCH_BACKUP_MIB=N runs a smaller (or larger) folder of N MiB.
#
#   bash bench/goals/goal7.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal7.sh BUILD-DIR}"
bench="$build/bin/backup_bench"
[[ -x "$bench" ]] || { echo "goal 7: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^BM_RestoreInTurns/' 2>&1 | tail -n 5
