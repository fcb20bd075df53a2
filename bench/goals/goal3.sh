#!/usr/bin/env bash
# Goal 3: the document list and search of an archive with 10,000 documents of 20 KB.
#   bash bench/goals/goal3.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal3.sh BUILD-DIR}"
bench="$build/bin/documents_bench"
if [[ ! -x "$bench" ]]; then
  echo "goal 3: documents_bench is not built in $build NOT met"
  exit 1
fi
"$bench" 2>&1
