#!/bin/sh
# Runs the live Secret Service tests on a private session bus with a throw-away keyring.
# Exits 77 (reported as skipped) only when the tools for that are not installed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: live Secret Service test skipped" >&2
    exit 77
  fi
done
exec dbus-run-session -- sh "$(dirname "$0")/with_keyring.sh" "$@"
