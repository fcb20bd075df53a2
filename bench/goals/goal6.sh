#!/usr/bin/env bash
# Goal 6: importing 500 files of 10-100 KB at most 1.3x the floor per file: the least any import
# must do (each file read, sealed, written and flushed once; one row per file naming it and its
# sealed key in a keyed store, committed once the files are durable). Three rounds of 500 files;
# about half a minute. PENDREL_BENCH_SMALL_FILES changes the count.
#
# Where the difference goes, from a profile: per file the import makes the floor's system calls,
# and both wait on the sealing thread's processor time while the flushes run behind it. The
# import's extra is about 0.1 ms of processor time per file, most of it in the database (change
# records and a log entry beside each row, the statement journal they need, each page encrypted
# into the journal and the store, the rows read back), the rest its keys and folders. The line
# prints the bytes each part gave the disk and its processor time, which tell more work from
# slower flushes. A run within a minute of another that removed thousands of files pays the
# kernel's scan past the freed inodes in both parts alike, which makes the ratio look better.
#
#   bash bench/goals/goal6.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal6.sh BUILD-DIR}"
bench="$build/bin/attachments_bench"
[[ -x "$bench" ]] || { echo "goal 6: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^SmallFileImport/' 2>&1 | tail -n 4
