#!/usr/bin/env bash
# Runs both end-to-end suites N times in a row on a loaded machine, one after the other
# (against build/asan/bin/pendrel, then against the stand-in build/asan/bin/pendrel-e2e-stub),
# and prints every test that ever failed, with its error. CI does not run it.
#
#   bench/flake-hunt.sh [N] [TEST-FILE...]          (N defaults to 5)
#
# The load: FLAKE_HUNT_LOAD busy processes beside the tests (default: one per processor; 0 when
# the machine is busy enough already). The build is used as it is: build it first
# (ninja -C build/asan). Each run's whole output is kept under FLAKE_HUNT_DIR (default: a new
# temporary folder). The exit status is 1 when any test failed in any round.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
[[ $# -gt 0 ]] && shift
bin="${FLAKE_HUNT_BIN:-build/asan/bin}"
programs=(pendrel pendrel-e2e-stub)
# The programs under test and the tools the tests start beside them: a missing one would show
# as failed tests in every round.
for p in "${programs[@]}" pendrel-headless pendrel-cloud-fake pendrel-research-fake research-seed pendrel-release-sign; do
  [[ -x "$bin/$p" ]] || { echo "flake-hunt: no $bin/$p: build it first (ninja -C build/asan)" >&2; exit 2; }
done
out="${FLAKE_HUNT_DIR:-$(mktemp -d -t pendrel-flake-hunt.XXXXXX)}"
mkdir -p "$out"

hogs=()
stop_hogs() { for h in "${hogs[@]}"; do kill "$h" 2>/dev/null || true; done; }
trap stop_hogs EXIT
for _ in $(seq 1 "${FLAKE_HUNT_LOAD:-$(nproc)}"); do
  (while :; do :; done) &
  hogs+=($!)
done
echo "flake-hunt: $rounds rounds, ${#hogs[@]} busy processes beside them, output in $out"

# The failed tests of one TAP output, one "name<TAB>error" line each (a suite or file that
# failed only because a test inside it failed is not repeated).
failures() {
  awk '
    function flush() {
      if (name != "" && error !~ /^[0-9]+ subtests? failed$/) print name "\t" error
      name = ""; error = ""; inerror = 0
    }
    # A test marked TODO may fail without failing its run: not a flake.
    /^ *not ok [0-9]+ - .* # TODO( |$)/ { flush(); next }
    /^ *not ok [0-9]+ - / { flush(); sub(/^ *not ok [0-9]+ - /, ""); name = $0; next }
    name != "" && /^ *\.\.\.$/ { flush(); next }
    name != "" && /^ *error: / {
      line = $0; sub(/^ *error: /, "", line)
      if (line == "|-" || line == "|") { inerror = 1 } else { gsub(/^'\''|'\''$/, "", line); error = line; inerror = 0 }
      next
    }
    name != "" && inerror && /^ *[a-zA-Z]+: / && !/^ *(at|Error|AssertionError|Expected)/ { inerror = 0 }
    name != "" && inerror { l = $0; sub(/^ +/, "", l); if (l != "") error = error (error == "" ? "" : " ") l; next }
    END { flush() }
  ' "$1"
}

summary="$out/failures.tsv"
: >"$summary"
for round in $(seq 1 "$rounds"); do
  for p in "${programs[@]}"; do
    log="$out/round-$round-$p.log"
    began=$SECONDS
    status=0
    ASAN_OPTIONS=detect_leaks=0 bash e2e/run "$bin/$p" "$@" >"$log" 2>&1 || status=$?
    found="$(failures "$log")"
    count=0
    [[ -n "$found" ]] && count=$(printf '%s\n' "$found" | wc -l)
    echo "round $round, $p: status $status, $count failed, $((SECONDS - began)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
    if [[ -n "$found" ]]; then
      printf '%s\n' "$found" | sed "s/^/$round\t$p\t/" | tee -a "$summary" | cut -f3,4 | sed 's/^/  /'
    elif [[ $status -ne 0 ]]; then
      # The run failed outside any test (the X server, the driver, the time limit of the run).
      printf '%s\t%s\t%s\t%s\n' "$round" "$p" "(the run itself)" "exit status $status: see $log" | tee -a "$summary"
    fi
  done
done

echo
if [[ ! -s "$summary" ]]; then
  echo "flake-hunt: no failure in $rounds rounds"
  exit 0
fi
echo "flake-hunt: tests that failed (rounds failed / $rounds, then each distinct error):"
cut -f2,3 "$summary" | sort | uniq -c | sort -rn
echo
cut -f2- "$summary" | sort -u
exit 1
