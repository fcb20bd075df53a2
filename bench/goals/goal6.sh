#!/usr/bin/env bash
# Goal 6: importing 500 files of 10-100 KB at most 1.3x the floor per file: the least any import
# must do (each file read, sealed, written and flushed once; one row per file naming it and its
# sealed key in a keyed store, committed once the files are durable). Three rounds of 500 files;
# about half a minute. PENDREL_BENCH_SMALL_FILES changes the count.
#
# Where the difference goes, from a profile: per file the import makes the floor's system calls,
# and both wait on the sealing thread's processor time while the flushes run behind it. The
# import's extra is its processor time in the database (change records and a log entry beside
# each row, the statement journal they need, the rows read back), about 0.05-0.08 ms per file,
# and one flush of the vault folder for the batch's new shard folder. The line prints the bytes
# each part gave the disk and its processor time, which tell more work from slower flushes.
#
#   bash bench/goals/goal6.sh BUILD-DIR
set -uo pipefail
build="${1:?usage: goal6.sh BUILD-DIR}"
bench="$build/bin/attachments_bench"
[[ -x "$bench" ]] || { echo "goal 6: no benchmark ($bench is not built) NOT met"; exit 0; }
"$bench" --benchmark_filter='^SmallFileImport/' 2>&1 | tail -n 4
