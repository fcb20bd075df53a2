#!/usr/bin/env bash
# Goal 8: the archive list at 10,000 clients, against the pass that reads every aggregated row,
# and its growth to 100,000 against that pass's growth in the same run.
#   bash bench/goals/goal8.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal8.sh BUILD-DIR}"
bench="$build/bin/archives_bench"
if [[ ! -x "$bench" ]]; then
  echo "goal 8: archives_bench is not built in $build NOT met"
  exit 1
fi
"$bench" --benchmark_filter='BM_ListArchivesGrowth' 2>&1
