#!/bin/bash
# Throughput of one "direct-tcpip" channel: sshprobe --connect (our engine) next to
# `ssh -W` (OpenSSH's client), both against the same private sshd restricted to the same
# cipher and MAC, 1 GiB up (into a discarding target) and 1 GiB down (from a source target),
# and the time from connecting to an open channel with curve25519-sha256 + ssh-ed25519.
# Prints MB/s (and milliseconds) of both and our ratio for every case, all measured in this
# one run.
#
#   bench/ssh_throughput.sh [BUILD_DIR] [BYTES]     (defaults: build, 1073741824)
#
# Needs root (sshd, the test account pel120 / tavik2468) and build/bin/sshprobe.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build}
BYTES=${2:-1073741824}
PROBE=$BUILD_DIR/bin/sshprobe
[ -x "$PROBE" ] || { echo "missing $PROBE (build the sshprobe target first)" >&2; exit 1; }
source "$SOURCE_DIR/bench/sshd_rig.sh"

# Targets: "sink" discards everything, "source" sends BYTES bytes and closes.
cat >"$WORK/target.py" <<'EOF'
import socket, sys, threading
mode, port, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
block = bytearray(1 << 20)
def serve(conn):
    with conn:
        if mode == "sink":
            view = memoryview(block)
            while conn.recv_into(view):
                pass
        else:
            left, view = total, memoryview(block)
            while left > 0:
                n = min(left, len(block))
                conn.sendall(view[:n])
                left -= n
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
EOF
SINK_PORT=$(free_port)
/usr/bin/python3 "$WORK/target.py" sink "$SINK_PORT" 0 >/dev/null 2>&1 & PIDS+=($!)
SOURCE_PORT=$(free_port)
/usr/bin/python3 "$WORK/target.py" source "$SOURCE_PORT" "$BYTES" >/dev/null 2>&1 & PIDS+=($!)
wait_port "$SINK_PORT"
wait_port "$SOURCE_PORT"

ssh-keygen -q -t rsa -b 2048 -N '' -f "$WORK/host_rsa"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_ed25519"

# One sshd per cipher and MAC: the offer is restricted so both clients use the same algorithms.
start_sshd_pair() {  # CIPHER MAC -> SSHD_PORT
  start_sshd "HostKey $WORK/host_rsa
HostKey $WORK/host_ed25519
HostKeyAlgorithms ssh-ed25519,rsa-sha2-512,rsa-sha2-256
KexAlgorithms curve25519-sha256
Ciphers $1
MACs $2"
}

seconds() { date +%s.%N; }

# run CLIENT DIRECTION SSHD_PORT CIPHER MAC -> elapsed seconds
run() {
  local client=$1 direction=$2 port=$3 target start end
  [ "$direction" = up ] && target=$SINK_PORT || target=$SOURCE_PORT
  local input=/dev/null
  start=$(seconds)
  if [ "$client" = ours ]; then
    if [ "$direction" = up ]; then
      if ! head -c "$BYTES" /dev/zero | SSHPROBE_PASSWORD=$PASSWORD "$PROBE" --host 127.0.0.1 --port "$port" \
        --user "$USER_NAME" --connect "127.0.0.1:$target" >/dev/null 2>"$WORK/probe.err"; then
        cat "$WORK/probe.err" >&2
        exit 1
      fi
    else
      SSHPROBE_PASSWORD=$PASSWORD "$PROBE" --host 127.0.0.1 --port "$port" --user "$USER_NAME" \
        --connect "127.0.0.1:$target" <"$input" 2>"$WORK/probe.err" | wc -c >"$WORK/count"
    fi
  else
    local ssh=(ssh -q -p "$port" -i "$WORK/client_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
               -o BatchMode=yes -c "$4" -m "$5" -W "127.0.0.1:$target" "$USER_NAME@127.0.0.1")
    if [ "$direction" = up ]; then
      head -c "$BYTES" /dev/zero | "${ssh[@]}" >/dev/null || { echo "ssh -W failed" >&2; exit 1; }
    else
      "${ssh[@]}" <"$input" | wc -c >"$WORK/count"
    fi
  fi
  end=$(seconds)
  if [ "$direction" = down ] && [ "$(cat "$WORK/count")" != "$BYTES" ]; then
    echo "$client $direction: received $(cat "$WORK/count") of $BYTES bytes" >&2
    [ -s "$WORK/probe.err" ] && cat "$WORK/probe.err" >&2
    exit 1
  fi
  echo "$end - $start" | bc -l
}

mbps() { echo "scale=1; $BYTES / 1000000 / $1" | bc -l; }

printf '%-44s %-5s %12s %12s %7s\n' "cipher + MAC" "dir" "ours MB/s" "ssh -W MB/s" "ratio"
for pair in "aes128-ctr hmac-sha2-256" "aes128-ctr umac-64@openssh.com" \
            "aes128-gcm@openssh.com hmac-sha2-256-etm@openssh.com" \
            "chacha20-poly1305@openssh.com hmac-sha2-256-etm@openssh.com"; do
  read -r cipher mac <<<"$pair"
  start_sshd_pair "$cipher" "$mac"
  port=$SSHD_PORT
  label="$cipher + $mac"
  case $cipher in *gcm*|chacha*) label=$cipher ;; esac  # their own tag: no MAC
  for direction in up down; do
    # Alternate the clients and keep each one's best of two runs.
    best_ours=999999 best_ssh=999999
    for _ in 1 2; do
      t=$(run ours "$direction" "$port" "$cipher" "$mac") || exit 1
      (( $(echo "$t < $best_ours" | bc -l) )) && best_ours=$t
      t=$(run openssh "$direction" "$port" "$cipher" "$mac") || exit 1
      (( $(echo "$t < $best_ssh" | bc -l) )) && best_ssh=$t
    done
    ours=$(mbps "$best_ours")
    theirs=$(mbps "$best_ssh")
    ratio=$(echo "scale=2; $ours / $theirs" | bc -l)
    printf '%-44s %-5s %12s %12s %7s\n' "$label" "$direction" "$ours" "$theirs" "$ratio"
  done
done

# Handshake to an open channel (curve25519-sha256 + ssh-ed25519, aes128-gcm): the mean of
# ROUNDS connections of each client, alternating; nothing is sent through the channel.
ROUNDS=${ROUNDS:-20}
start_sshd_pair aes128-gcm@openssh.com hmac-sha2-256-etm@openssh.com
port=$SSHD_PORT
ours_total=0 ssh_total=0
for _ in $(seq 1 "$ROUNDS"); do
  start=$(seconds)
  SSHPROBE_PASSWORD=$PASSWORD "$PROBE" --host 127.0.0.1 --port "$port" --user "$USER_NAME" \
    --connect "127.0.0.1:$SINK_PORT" </dev/null >/dev/null 2>"$WORK/probe.err" || { cat "$WORK/probe.err" >&2; exit 1; }
  end=$(seconds)
  ours_total=$(echo "$ours_total + $end - $start" | bc -l)
  start=$(seconds)
  ssh -q -p "$port" -i "$WORK/client_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o BatchMode=yes -W "127.0.0.1:$SINK_PORT" "$USER_NAME@127.0.0.1" </dev/null >/dev/null || { echo "ssh -W failed" >&2; exit 1; }
  end=$(seconds)
  ssh_total=$(echo "$ssh_total + $end - $start" | bc -l)
done
ours_ms=$(echo "scale=1; 1000 * $ours_total / $ROUNDS" | bc -l)
ssh_ms=$(echo "scale=1; 1000 * $ssh_total / $ROUNDS" | bc -l)
printf '%-44s %12s %12s %7s\n' "handshake to open channel (ms, lower wins)" "$ours_ms" "$ssh_ms" \
  "$(echo "scale=2; $ours_ms / $ssh_ms" | bc -l)"
