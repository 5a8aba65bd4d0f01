#!/usr/bin/env bash
# private-session.sh COMMAND...: runs COMMAND with its own home, configuration and runtime
# folders and its own D-Bus session, so that settings services started on that bus
# (dconf) store into the private folders and nothing of the user's settings is touched.
# The configuration folder is the usual ~/.config of the private home (Chromium reads
# kioslaverc there whatever XDG_CONFIG_HOME says).
set -euo pipefail
root=$(mktemp -d /tmp/pelorin-session.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home/.config" "$root/home/.cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  XDG_RUNTIME_DIR="$root/runtime" PELORIN_SESSION_ROOT="$root"
dbus-run-session -- "$@"
