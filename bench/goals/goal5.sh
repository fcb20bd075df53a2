#!/usr/bin/env bash
# Goal 5: a 20-page document's PDF export in at most 1.4x the time of Pango and Cairo alone
# setting the same text on the same pages with the same hyphenation (every long word given its
# soft hyphens); the figure against the floor without hyphenation is printed beside it
# (min / median of eleven of each, taken in turns, in processor time).
set -uo pipefail
build="${1:?usage: goal5.sh BUILD-DIR}"
exec "$build/bin/typeset_bench" --benchmark_filter='BM_FirstRenderWithFontBuild|BM_Goal5RenderAgainstFloor'
