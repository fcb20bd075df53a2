#!/usr/bin/env bash
# Goal 1: the reports screen's first answer at 100,000 sessions (first page of rows, whole totals and
# groups) in at most 1.5x its floor, a bare SELECT of the same sessions measured in turns with it
# (medians), in under 5 MB with under 50 MiB of peak memory growth; and the PDF of the same
# report made with at most 64 MiB of peak growth.
#
#   bash bench/goals/goal1.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal1.sh BUILD-DIR}"
bench="$build/bin/reports_bench"
if [[ ! -x "$bench" ]]; then
  echo "goal 1: no benchmark ($bench is missing: ninja -C $build reports_bench) NOT met"
  exit 0
fi
"$bench" --benchmark_filter='^BM_Screen(Answer|NextPage)100kSessions/|^BM_PdfExport/100000/'
