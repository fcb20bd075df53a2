#!/usr/bin/env bash
# Goal 3: the document list and search of an archive with 10,000 documents of 20 KB: the list,
# its general part, every query of the search table (words of one and two letters among them)
# under 50 ms, the first search after an unlock under 100 ms; then at 50,000 documents every
# query within 1.3x its floor and the lists' growth within 1.3x their floors' growth, each
# floor measured in the same run (each list in turns with its own floor, so that a slow spell
# of the machine falls on both: the growth divides figures of two runs minutes apart).
# PENDREL_BENCH_LARGE_DOCUMENTS changes the second size (0 leaves it out). Several minutes: the
# 50,000 documents are written and brought in step first; PENDREL_BENCH_DOCUMENTS_STORE=FOLDER
# keeps both stores there for the next run.
#   bash bench/goals/goal3.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal3.sh BUILD-DIR}"
bench="$build/bin/documents_bench"
if [[ ! -x "$bench" ]]; then
  echo "goal 3: documents_bench is not built in $build NOT met"
  exit 1
fi
large="${PENDREL_BENCH_LARGE_DOCUMENTS:-50000}"

first="$(PENDREL_BENCH_DOCUMENTS=10000 "$bench" 2>&1)"
echo "$first"
small_line="$(echo "$first" | grep -E '^goal 3 at ' | tail -n 1)"
base="$(echo "$first" | sed -n 's/^figures for the next size: //p' | tail -n 1)"
if [[ -z "$small_line" ]]; then
  echo "goal 3: the benchmark printed no figure NOT met"
  exit 0
fi
if [[ "$large" == 0 || -z "$base" ]]; then
  echo "goal 3: ${small_line#goal 3 at }"
  exit 0
fi
second="$(PENDREL_BENCH_DOCUMENTS="$large" PENDREL_BENCH_DOCUMENTS_BASE="$base" "$bench" 2>&1)"
echo "$second"
large_line="$(echo "$second" | grep -E '^goal 3 at [0-9]+ against the floors: ' | tail -n 1)"
[[ -n "$large_line" ]] || large_line="goal 3 at $large against the floors: printed no figure NOT met"
verdict="met"
[[ "$small_line" == *" NOT met" || "$large_line" == *" NOT met" ]] && verdict="NOT met"
small="${small_line#goal 3 at }"
small="${small% met}"
small="${small% NOT}"
large_part="${large_line#goal 3 at }"
large_part="${large_part% met}"
large_part="${large_part% NOT}"
echo "goal 3: at $small; at $large_part $verdict"
