#!/usr/bin/env bash
# The window's start-up as a person sees it: time to the blank window, time to the first
# content (the unlock screen), and the memory (PSS) of the program and its web processes at
# home, each next to its goal; min and median of several runs. Run by a developer on a release
# build (CI does not run it), hermetic like the end-to-end tests: a private HOME and XDG
# folders, a private session bus and its own X server.
#
#   bench/window-startup.sh [PATH-TO-PENDREL] [RUNS]
#
# The program is the first argument, else $PENDREL_BIN, else build/release/bin/pendrel; the data
# folder is prepared with pendrel-headless from the same folder. RUNS defaults to 5.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [[ "${1:-}" == "--inner" ]]; then
  shift
  exec python3 "$here/window_startup.py" "$@"
fi

bin="${1:-${PENDREL_BIN:-$here/../build/release/bin/pendrel}}"
runs="${2:-5}"
if [[ ! -x "$bin" ]]; then
  echo "window-startup: no program at $bin (give the path of the built pendrel)" >&2
  exit 2
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
headless="$(dirname "$bin")/pendrel-headless"
if [[ ! -x "$headless" ]]; then
  echo "window-startup: no pendrel-headless beside the program (build it: ninja pendrel-headless)" >&2
  exit 2
fi
for tool in xvfb-run dbus-run-session xdotool python3; do
  command -v "$tool" >/dev/null || { echo "window-startup: $tool is missing (scripts/setup-deps)" >&2; exit 2; }
done

work="$(mktemp -d -t pendrel-startup.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,cache,state,runtime,template}
chmod 700 "$work/runtime" "$work/template"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1 GTK_A11Y=none
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PENDREL_DATA_DIR

# A profile set up with the program's own key derivation, and three archives on home.
password="caballo correcto 42"
{
  printf '%s\n' "{\"cmd\":\"setup\",\"args\":{\"profile\":{\"full_name\":\"Lucía Ortega\",\"email\":\"lucia@ortega.example\",\"firm_name\":\"Ortega Abogados\",\"bar_number\":\"C-1987\"},\"password\":\"$password\",\"locale\":\"en\"}}"
  for name in "Alvarez Holdings" "Beltrán e Hijos" "Castro Logística"; do
    printf '%s\n' "{\"cmd\":\"create_archive\",\"args\":{\"input\":{\"kind\":\"entity\",\"display_name\":\"$name\",\"reference\":\"\",\"person\":null,\"entity\":null}}}"
  done
} | "$headless" --data-dir "$work/template" >"$work/prepare.log"
if grep -q '"err"' "$work/prepare.log"; then
  echo "window-startup: preparing the data folder failed:" >&2
  cat "$work/prepare.log" >&2
  exit 1
fi

timeout --kill-after=10 "${PENDREL_BENCH_TIMEOUT:-600}" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
  "$here/window-startup.sh" --inner "$bin" "$work/template" "$password" "$runs"
