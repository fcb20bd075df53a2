#!/bin/sh
# Runs a command inside the current (private) session bus with a throw-away, unlocked keyring.
# Used by ctest under dbus-run-session; never touches the developer's own keyring.
set -eu
home=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'pendrel-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
# wait until the daemon owns the Secret Service name
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "keyring did not start" >&2; exit 1; }
  sleep 0.05
done
PENDREL_SECRET_SERVICE_LIVE=1 "$@"
