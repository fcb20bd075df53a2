#!/usr/bin/env bash
# Goal 9: the window's memory and first content, measured from outside on a release build.
#   PSS of the program and its web processes at home   < 220 MB (median of the start-up runs)
#   PSS growth over 100 view switches                    < 20 MB
#   first content (the unlock screen)                    < 0.6 s (median)
# The floor is a blank WebKitGTK window (the engine's sample browser on about:blank, without
# compositing), measured in the same run. About four to six minutes on a loaded machine.
#
# Memory is counted as the processes would hold it alone on the machine: every physical page any
# of them maps, once (the scripts' "alone" figures, read from /proc/PID/pagemap as root). PSS
# splits each shared library among every process that maps it, so on a machine where other web
# engines run it falls far below that (and USS moves too as they start and end); on a quiet
# machine the two agree. Without root the PSS figures are used.
#
#   bash bench/goals/goal9.sh BUILD-DIR
#
# Needs BUILD-DIR/bin/pendrel and pendrel-headless beside it:
#   taskset -c 2-7 ninja -C build/release -j3 pendrel pendrel-headless
# PENDREL_GOAL9_RUNS sets the number of start-up runs (default 3).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: goal9.sh BUILD-DIR}"
bin="$build/bin/pendrel"
if [[ ! -x "$bin" || ! -x "$build/bin/pendrel-headless" ]]; then
  echo "goal 9: no pendrel and pendrel-headless in $build/bin NOT met"
  exit 0
fi

startup="$(mktemp)"
memory="$(mktemp)"
trap 'rm -f "$startup" "$memory"' EXIT

bash "$here/window-startup.sh" "$bin" "${PENDREL_GOAL9_RUNS:-3}" 2>&1 | tee "$startup"
PENDREL_E2E_TEST_TIMEOUT=900000 bash "$here/../e2e/run" "$bin" "$here/window-memory.mjs" 2>&1 | tee "$memory"

# "<label>   min A <unit>, median B <unit> ..." -> "A B"
min_median() { sed -nE "s/^$1 +min ([0-9.]+) [a-zA-Z]+, median ([0-9.]+) .*/\1 \2/p" "$startup" | tail -n 1; }
read -r pss_min pss_median <<<"$(min_median "alone at home")"
[[ -n "${pss_median:-}" ]] || read -r pss_min pss_median <<<"$(min_median "PSS at home")"
read -r plain_pss_min plain_pss_median <<<"$(min_median "PSS at home")"
read -r content_min content_median <<<"$(min_median "time to first content")"
read -r floor_min _ <<<"$(min_median "blank window alone")"
[[ -n "${floor_min:-}" ]] || read -r floor_min _ <<<"$(min_median "PSS of a blank window")"
growth="$(sed -nE 's/.*alone growth after [0-9]+ switches +(-?[0-9]+) MB.*/\1/p' "$memory" | tail -n 1)"
pss_growth="$(sed -nE 's/^# growth after [0-9]+ switches +(-?[0-9]+) MB.*/\1/p' "$memory" | tail -n 1)"
[[ -n "$growth" ]] || growth="$pss_growth"

if [[ -z "${pss_median:-}" || -z "${content_median:-}" || -z "$growth" ]]; then
  echo "goal 9: the start-up or memory script printed no figure NOT met"
  exit 0
fi
verdict="$(awk -v p="$pss_median" -v g="$growth" -v c="$content_median" \
  'BEGIN { print (p < 220 && g < 20 && c < 0.6) ? "met" : "NOT met" }')"
echo "goal 9: $pss_median MB at home (min $pss_min; PSS on this machine ${plain_pss_median:-?}), +$growth MB over 100 switches" \
  "(PSS +${pss_growth:-?}), first content $content_median s (min $content_min) (goal < 220 MB, < 20 MB, < 0.6 s;" \
  "floor ${floor_min:-?} MB, a blank WebKitGTK window) $verdict"
