#!/usr/bin/env bash
# Goal 6: importing 500 files of 10-100 KB at most 1.3x the floor per file (each file read,
# sealed, written and flushed once). Three rounds of 500 files; about half a minute.
# PENDREL_BENCH_SMALL_FILES changes the count.
#
# Where the difference goes, from a trace of each call of 100 files: per file the import does
# what the floor does (one read, one write of each sealed segment, one flush, the same bytes to
# the disk). Per call it adds the database's one commit (four flushes in a row: the journal, its
# entry in the folder, the journal's header, the store; about 5 KiB per file of rows, log
# entries and journal), one flush of the vault folder for the batch's new shard folder, and
# 0.15-0.35 ms of processor time per file. Both parts wait on the disk's flushes most of each
# turn, and a flush here takes about 0.3-0.5 ms or about 4 ms by spells that come from outside
# the program, whichever part runs: the import is about 1.1x its floor in the slow spells and
# 1.15-1.3x in the fast ones, where its processor time weighs most. A figure far above that is
# one part's turns meeting slower flushes than the other's: the line prints the bytes each part
# gave the disk and its processor time, which tell the two apart.
#
#   bash bench/goals/goal6.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal6.sh BUILD-DIR}"
bench="$build/bin/attachments_bench"
[[ -x "$bench" ]] || { echo "goal 6: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^SmallFileImport/' 2>&1 | tail -n 4
