#!/usr/bin/env bash
# The goals for a practice's scale, each measured by its benchmark on a release build, and one
# line per goal at the end: "goal N: <figure> (goal <target>, floor <floor>) met" or "NOT met".
# Run by a developer (CI does not run it); about ten minutes on an 8-core machine.
#
#   bash bench/scale-goals.sh [BUILD-DIR] [GOAL...]
#
# BUILD-DIR defaults to build/release (cmake -S . -B build/release -G Ninja
# -DCMAKE_BUILD_TYPE=Release && ninja -C build/release). Each goal's commands are in
# bench/goals/goalN.sh, which gets the build folder as its argument and prints its "goal N:" line.
#
# No goal chooses its own cores: each runs on those it is given, so that on a shared machine two
# measurements can be kept apart. To pin them, pin the whole run, e.g. to cores 2 to 7:
#
#   taskset -c 2-7 bash bench/scale-goals.sh build/release
#
# (or one goal: taskset -c 2-7 bash bench/goals/goal3.sh build/release). Every process a goal
# starts, the benchmarks and the window's, inherits those cores.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/release}" 2>/dev/null && pwd)" || {
  echo "scale-goals: no build at ${1:-build/release} (build the release configuration first)" >&2
  exit 2
}
shift || true
goals=("$@")
[[ ${#goals[@]} -gt 0 ]] || goals=(1 2 3 4 5 6 7 8 9)

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for n in "${goals[@]}"; do
  script="$here/goals/goal$n.sh"
  echo "== goal $n"
  if [[ -f "$script" ]]; then
    bash "$script" "$build" 2>&1 | tee -a "$log"
  else
    echo "goal $n: no benchmark (bench/goals/goal$n.sh is missing) NOT met" | tee -a "$log"
  fi
done

echo "== goals ($(uptime | sed 's/.*load average: //' | cut -d, -f1) load)"
for n in "${goals[@]}"; do
  line="$(grep -E "^goal $n: " "$log" | tail -n 1)"
  echo "${line:-goal $n: printed no figure NOT met}"
done
