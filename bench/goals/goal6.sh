#!/usr/bin/env bash
# Goal 6: importing 500 files of 10-100 KB at most 1.3x the floor per file (each file read,
# sealed, written and flushed once). Three rounds of 500 files; about half a minute.
# PENDREL_BENCH_SMALL_FILES changes the count.
#
#   bash bench/goals/goal6.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal6.sh BUILD-DIR}"
bench="$build/bin/attachments_bench"
[[ -x "$bench" ]] || { echo "goal 6: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^SmallFileImport/' 2>&1 | tail -n 4
