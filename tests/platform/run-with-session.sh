#!/usr/bin/env bash
# Runs a test program on a private session bus with an unlocked keyring of its own, under a
# temporary HOME and XDG directories that are removed afterwards.
#   run-with-session.sh PROGRAM [ARGS...]
set -euo pipefail

if [ -z "${PAVO_SESSION_INNER:-}" ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_DIRS="$root/system" XDG_CONFIG_DIRS="$root/system-config"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_DIRS"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
  PAVO_SESSION_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

printf '%s' "pavo-test-login" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

"$@"
