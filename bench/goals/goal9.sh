#!/usr/bin/env bash
# Goal 9: the window's memory and first content, measured from outside on a release build, each
# against its floor measured in the same run:
#   memory of the program and its web processes at home   <= 1.15x a blank WebKitGTK window's
#                                                             (the engine's sample browser on
#                                                             about:blank, without compositing)
#   growth over 100 view switches after the first round    < 20 MB (the first round, each view
#                                                             shown once, compiles its code: it
#                                                             is shown beside, not judged)
#   first content (the unlock screen)                      <= 1.15x that blank window's first
#                                                             paint of a small local page
# (medians of the start-up runs and of the floor's runs). About four to six minutes on a loaded
# machine.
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
#   ninja -C build/release -j3 pendrel pendrel-headless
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
read -r floor_min floor_median <<<"$(min_median "blank window alone")"
[[ -n "${floor_median:-}" ]] || read -r floor_min floor_median <<<"$(min_median "PSS of a blank window")"
read -r paint_min paint_median <<<"$(min_median "blank window first paint")"
# The growth after the first round, as memory alone (else PSS), and the first round's own.
read -r first_round growth <<<"$(sed -nE 's/.*first round alone (-?[0-9]+) MB, growth after the first round alone (-?[0-9]+) MB.*/\1 \2/p' "$memory" | tail -n 1)"
pss_first_round="$(sed -nE 's/.*of which the first round +(-?[0-9]+) MB.*/\1/p' "$memory" | tail -n 1)"
pss_growth="$(sed -nE 's/.*kept by the later switches +(-?[0-9]+) MB.*/\1/p' "$memory" | tail -n 1)"
[[ -n "${growth:-}" ]] || { growth="$pss_growth"; first_round="$pss_first_round"; }
# The heaps alone (anonymous memory: private to each process, so other programs' libraries do not
# move it), over the whole walk and after its first round (each view shown once).
read -r anon_growth anon_later <<<"$(sed -nE 's/^# anonymous growth after [0-9]+ switches (-?[0-9]+) MB, after the first round (-?[0-9]+) MB.*/\1 \2/p' "$memory" | tail -n 1)"

if [[ -z "${pss_median:-}" || -z "${content_median:-}" || -z "$growth" || -z "${floor_median:-}" ||
      -z "${paint_median:-}" ]]; then
  echo "goal 9: the start-up or memory script printed no figure (or no floor) NOT met"
  exit 0
fi
read -r memory_ratio content_ratio verdict <<<"$(awk -v p="$pss_median" -v f="$floor_median" -v g="$growth" \
  -v c="$content_median" -v b="$paint_median" 'BEGIN {
    m = p / f; t = c / b
    printf "%.2f %.2f %s\n", m, t, (m <= 1.15 && g < 20 && t <= 1.15) ? "met" : "NOT met"
  }')"
echo "goal 9: $pss_median MB at home, ${memory_ratio}x the blank window (min $pss_min; PSS on this machine" \
  "${plain_pss_median:-?}), +$growth MB over 100 switches after a first round of +${first_round:-?} MB (PSS" \
  "+${pss_growth:-?} after +${pss_first_round:-?}; heaps +${anon_later:-?} after the first round, +${anon_growth:-?}" \
  "in all), first content $content_median s," \
  "${content_ratio}x the blank window's first paint (min $content_min) (goal <= 1.15x, < 20 MB, <= 1.15x;" \
  "floor $floor_median MB and $paint_median s, a blank WebKitGTK window) $verdict"
