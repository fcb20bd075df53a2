#!/usr/bin/env bash
# Goal 5: a document's PDF export of 20, 40 and 200 pages, each in at most 1.4x the time of Pango
# and Cairo alone setting the same text on the same pages (no hyphenation: what the text costs
# them, whatever the engine adds) (min / median of eleven of each, taken in turns, in processor
# time). Before them, the peak memory growth of one export of 200 and of 2,000 pages.
set -uo pipefail
build="${1:?usage: goal5.sh BUILD-DIR}"
exec "$build/bin/typeset_bench" --benchmark_filter='BM_FirstRenderWithFontBuild|BM_RenderPeakGrowth|BM_Goal5RenderAgainstFloor'
