#!/usr/bin/env bash
# Goal 6: importing 500 files of 10-100 KB at most 1.3x the floor per file: the least any import
# must do (each file read, sealed, written and flushed once; one row per file naming it and its
# sealed key in a keyed store, committed once the files are durable). Three rounds of 500 files;
# about half a minute. PENDREL_BENCH_SMALL_FILES changes the count.
#
# Where the difference goes, from a profile: per file the import makes the floor's system calls,
# the sealing thread and the flushes behind it take about as long, and both parts name their
# files together once the last is flushed (a name given between two flushes made the next flush
# write the folder as well, a sixth slower each), then flush the folder on the same thread while
# the rows are written. The import's extra is its database work: the change records and a log
# entry beside each row (written many rows to a statement), and each page encrypted and
# authenticated into the journal and into the store. Two of its indexes take random keys (the
# files' digests, the log entries' hashes), so each batch of 100 changes nearly every page of
# both: the fifth batch of a round journals 49 pages and writes 88 (the floor about 7 and 13), and
# this grows with the store. The line prints the bytes each part gave the disk and its processor
# time, which tell more work from slower flushes. A run within a minute of another that removed
# thousands of files pays the kernel's scan past the freed inodes in both parts alike, which
# makes the ratio look better.
#
#   bash bench/goals/goal6.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal6.sh BUILD-DIR}"
bench="$build/bin/attachments_bench"
[[ -x "$bench" ]] || { echo "goal 6: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^SmallFileImport/' 2>&1 | tail -n 4
