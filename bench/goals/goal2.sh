#!/usr/bin/env bash
# Goal 2: the billing report's table of 1,000 sessions takes at most 1.1x the pages that the
# automatic table layout of an HTML renderer gives the same table (computed by the benchmark).
set -uo pipefail
build="${1:?usage: goal2.sh BUILD-DIR}"
exec "$build/bin/typeset_bench" --benchmark_filter='BM_ReportTable1000Sessions'
