#!/usr/bin/env bash
# run-wine-window-test.sh WINDOWS_BIN ARTIFACTS: pelorin.exe under wine on its own X server
# against the demo gateway on its usual ports (the program's profile: 127.0.0.1:443, local
# port 2048). Exit code 77 (skipped) when wine, the X tools or the Windows build are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
windows_bin=$1 artifacts=$2

for tool in /usr/lib/wine/wine64 Xvfb xdotool xwininfo import curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup.sh)"; exit 77; }
done
[ -f "$windows_bin/pelorin.exe" ] || { echo "skipped: no $windows_bin/pelorin.exe (scripts/build-windows.sh)"; exit 77; }
mkdir -p "$artifacts"

keys=$(mktemp -d /tmp/pelorin-wine-gateway-keys.XXXXXX)
trap 'rm -rf "$keys"' EXIT
"$source_dir/scripts/demo-gateway.sh" run "$keys" -- \
  /usr/bin/python3 "$here/wine_window_test.py" "$windows_bin/pelorin.exe" "$artifacts"
