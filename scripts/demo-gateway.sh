#!/usr/bin/env bash
# The demo gateway Pelorin connects to out of the box, all on loopback:
#   - a private OpenSSH sshd on 127.0.0.1:443 with the legacy algorithms enabled and the
#     account pel120 / tavik2468;
#   - tinyproxy on 127.0.0.1:3128 (the tunnel's destination), whose upstream rule sends
#     the demo domain to
#   - a small web server with the start page, on a private port. Only the gateway's proxy
#     knows where the start-page host is, so the page arrives only through the tunnel.
#
# usage: demo-gateway.sh keys DIR            host keys only (made once, kept in DIR)
#        demo-gateway.sh run DIR -- COMMAND  gateway up, COMMAND run, gateway down
#        demo-gateway.sh fingerprints DIR    SHA-256 fingerprints of the host keys
# Ports and host can be changed for tests: GATEWAY_SSH_PORT (443), GATEWAY_PROXY_PORT
# (3128), GATEWAY_WEB_PORT (8120), GATEWAY_START_HOST (www.pelorin.test).
set -euo pipefail

ssh_port=${GATEWAY_SSH_PORT:-443}
proxy_port=${GATEWAY_PROXY_PORT:-3128}
web_port=${GATEWAY_WEB_PORT:-8120}
start_host=${GATEWAY_START_HOST:-www.pelorin.test}
here=$(cd "$(dirname "$0")" && pwd)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
as_root() { $sudo_cmd "$@"; }

make_keys() {
  local dir=$1
  mkdir -p "$dir"
  [ -f "$dir/host_rsa" ] || ssh-keygen -q -t rsa -b 2048 -N '' -f "$dir/host_rsa"
  [ -f "$dir/host_dsa" ] || ssh-keygen -q -t dsa -N '' -f "$dir/host_dsa"
}

fingerprints() {
  local dir=$1
  for key in "$dir/host_rsa.pub" "$dir/host_dsa.pub"; do
    ssh-keygen -l -E sha256 -f "$key" | awk '{print $2}'
  done | paste -sd, -
}

wait_port() {  # wait_port PORT PID: until something accepts on 127.0.0.1:PORT
  local port=$1 pid=$2
  for _ in $(seq 1 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

run() {
  local dir
  dir=$(realpath -m "$1")
  shift
  [ "${1:-}" = "--" ] && shift
  make_keys "$dir"
  state=$(mktemp -d /tmp/pelorin-gateway.XXXXXX)
  chmod 755 "$state"
  pids=()
  cleanup() {
    for pid in "${pids[@]}"; do
      kill "$pid" 2>/dev/null || as_root kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    rm -rf "$state"
  }
  trap cleanup EXIT

  # The account (idempotent). useradd and chpasswd lock the password files; another
  # program doing the same at that moment makes them fail, so try a few times.
  local tries=0
  until { id -u pel120 >/dev/null 2>&1 || as_root useradd -m -s /bin/bash pel120; } &&
        echo 'pel120:tavik2468' | as_root chpasswd; do
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "demo gateway: cannot set up the account pel120" >&2; exit 1; }
    sleep 0.1
  done
  as_root mkdir -p /run/sshd
  as_root chmod 0755 /run/sshd

  cat >"$state/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $dir/host_rsa
HostKey $dir/host_dsa
PidFile $state/sshd.pid
KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1
HostKeyAlgorithms +ssh-rsa,ssh-dss
Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc
MACs +hmac-sha1-96,hmac-md5,hmac-md5-96
Compression yes
UsePAM yes
KbdInteractiveAuthentication yes
PasswordAuthentication yes
PubkeyAuthentication no
PermitRootLogin no
AllowUsers pel120
AllowTcpForwarding local
PermitOpen 127.0.0.1:$proxy_port
X11Forwarding no
PrintMotd no
UseDNS no
CONF
  for port in "$ssh_port" "$web_port" "$proxy_port"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "demo gateway: 127.0.0.1:$port is already in use" >&2
      exit 1
    fi
  done
  # Started directly (not through a function), so that the pid kept is sshd's (or sudo's,
  # which passes the stop signal on).
  $sudo_cmd /usr/sbin/sshd -D -e -f "$state/sshd_config" >"$state/sshd.log" 2>&1 &
  pids+=($!)
  wait_port "$ssh_port" "${pids[-1]}" || { cat "$state/sshd.log" >&2; exit 1; }

  /usr/bin/python3 "$here/demo-startpage.py" "$web_port" "$start_host" >"$state/web.log" 2>&1 &
  pids+=($!)
  wait_port "$web_port" "${pids[-1]}" || { cat "$state/web.log" >&2; exit 1; }

  local domain=.${start_host#*.}
  cat >"$state/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 100
LogLevel Info
DisableViaHeader Yes
Upstream http 127.0.0.1:$web_port "$domain"
CONF
  tinyproxy -d -c "$state/tinyproxy.conf" >"$state/tinyproxy.log" 2>&1 &
  pids+=($!)
  wait_port "$proxy_port" "${pids[-1]}" || { cat "$state/tinyproxy.log" >&2; exit 1; }

  echo "demo gateway: sshd 127.0.0.1:$ssh_port, proxy 127.0.0.1:$proxy_port, start page http://$start_host/p120/" >&2
  local status=0
  "$@" || status=$?
  return $status
}

case ${1:-} in
  keys) make_keys "$2" ;;
  fingerprints) fingerprints "$2" ;;
  run) shift; run "$@" ;;
  *) sed -n '2,16p' "$0" >&2; exit 2 ;;
esac
