# Sourced by the shell benchmarks that measure a client against a private sshd on loopback
# (forward_bench.sh, ssh_throughput.sh). Needs root: it starts sshd and sets up the test
# account. Provides:
#   WORK                  a private folder, removed on exit (kept with KEEP_WORK=1)
#   PIDS                  background processes to end on exit (append with PIDS+=($!))
#   USER_NAME, PASSWORD   the test account
#   free_port             prints a free loopback port
#   wait_port PORT        waits until something listens on PORT
#   $WORK/client_key      an ed25519 client key the account accepts
#   start_sshd LINES      starts an sshd whose configuration is the shared lines below plus
#                         LINES (host keys, algorithms); sets SSHD_PORT
# The caller sets `set -euo pipefail` first.

USER_NAME=pel120
PASSWORD=tavik2468

WORK=$(mktemp -d "/tmp/pelorin-$(basename "$0" .sh).XXXXXX")
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

id -u "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$PASSWORD" | chpasswd
mkdir -p /run/sshd

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 1 100); do
    (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
cp "$WORK/client_key.pub" "$WORK/authorized_keys"
chmod 644 "$WORK/authorized_keys"

start_sshd() {  # LINES -> SSHD_PORT
  local port
  port=$(free_port)
  cat >"$WORK/sshd_$port.conf" <<CONF
Port $port
ListenAddress 127.0.0.1
PidFile $WORK/sshd_$port.pid
$1
Compression no
UsePAM yes
KbdInteractiveAuthentication yes
PasswordAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile $WORK/authorized_keys
StrictModes no
AllowTcpForwarding yes
CONF
  /usr/sbin/sshd -D -e -f "$WORK/sshd_$port.conf" >"$WORK/sshd_$port.log" 2>&1 & PIDS+=($!)
  wait_port "$port"
  SSHD_PORT=$port
}
