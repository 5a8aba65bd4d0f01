#!/usr/bin/env bash
# The main job: installs what is needed, builds Pelorin with the demo gateway's host key
# pinned, starts the demo gateway (sshd on 127.0.0.1:443, tinyproxy on 127.0.0.1:3128, the
# start page) and runs Pelorin; the gateway stops when Pelorin exits.
# Without a display the same profile runs through pelorin-forward in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

keys=build/demo-gateway
scripts/demo-gateway.sh keys "$keys"
pins=$(scripts/demo-gateway.sh fingerprints "$keys")
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIN_SERVER_KEY_SHA256="$pins" >/dev/null
cmake --build build

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec scripts/demo-gateway.sh run "$keys" -- build/bin/pelorin "$@"
fi

echo "No display: running the same profile with pelorin-forward in the foreground." >&2
echo "In another terminal:  curl -x http://127.0.0.1:2048 http://www.pelorin.test/p120/" >&2
echo "Stop with Ctrl+C." >&2
PELORIN_PASSWORD=tavik2468 exec scripts/demo-gateway.sh run "$keys" -- build/bin/pelorin-forward \
  --host 127.0.0.1 --port 443 --user pel120 --listen 127.0.0.1:2048 --dest 127.0.0.1:3128
