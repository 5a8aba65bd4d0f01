#!/usr/bin/env bash
# run-desktop-test.sh APP ARTIFACTS SCENARIO: one desktop scenario in its own private
# session (home, settings store, D-Bus) against its own demo gateway on free ports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
app=$1 artifacts=$2 scenario=$3

free_ports() {  # five ports that were free a moment ago
  /usr/bin/python3 - <<'PY'
import socket
held = []
for _ in range(5):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}
read -r ssh_port proxy_port web_port forwarded_port silent_port < <(free_ports)

# A listener that accepts and never answers: a server that keeps Pelorin connecting.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
' "$silent_port" &
silent=$!
trap 'kill $silent 2>/dev/null || true' EXIT

keys=$(mktemp -d /tmp/pelorin-gateway-keys.XXXXXX)
trap 'kill $silent 2>/dev/null || true; rm -rf "$keys"' EXIT
export GATEWAY_SSH_PORT=$ssh_port GATEWAY_PROXY_PORT=$proxy_port GATEWAY_WEB_PORT=$web_port
export PELORIN_TEST_APP=$app PELORIN_ARTIFACTS=$artifacts
export PELORIN_TEST_SERVER_PORT=$ssh_port PELORIN_TEST_DEST_PORT=$proxy_port
export PELORIN_TEST_FORWARDED_PORT=$forwarded_port PELORIN_SILENT_PORT=$silent_port
"$here/private-session.sh" "$source_dir/scripts/demo-gateway.sh" run "$keys" -- \
  /usr/bin/python3 "$here/desktop_test.py" "$scenario"
