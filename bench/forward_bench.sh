#!/bin/bash
# The tunnel end to end: pelorin-forward next to `ssh -N -L` and `plink -L`, all through the
# same private sshd restricted to aes128-ctr and one MAC, against one local TCP target
# (bench/forward_bench.py). Prints our figure, the peer's and the ratio for every case, all
# measured in this one run:
#   - 1 GiB through one forwarded connection, up and down, hmac-sha2-256 and umac-64;
#   - 32 parallel connections, aggregate throughput;
#   - one-byte round trips (median, p99, the first after 10 s idle);
#   - 200 idle connections for 30 s: CPU seconds and RSS per connection;
#   - a client reading 1 MiB/s for 20 s from a 1 GiB download: peak RSS above idle;
#   - 500 connections each echoing 2 MiB at once: RSS afterwards;
#   - Close with 100 live connections (ours only): until Close returns and until the last
#     connection has gone;
#   - start to first byte through the forward.
#
#   bench/forward_bench.sh [BUILD_DIR] [BYTES]     (defaults: build, 1073741824)
#   SECTIONS="bulk multi close" (default all) and MULTI_CLIENTS="ours ssh" narrow a run.
#
# Needs root (sshd, the test account pel120 / tavik2468), build/bin/pelorin-forward, plink.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build}
BYTES=${2:-1073741824}
FORWARD=$BUILD_DIR/bin/pelorin-forward
HARNESS="/usr/bin/python3 $SOURCE_DIR/bench/forward_bench.py"
[ -x "$FORWARD" ] || { echo "missing $FORWARD (build the pelorin-forward target first)" >&2; exit 1; }
source "$SOURCE_DIR/bench/sshd_rig.sh"

TARGET_PORT=$(free_port)
$HARNESS target "$TARGET_PORT" >/dev/null 2>&1 & PIDS+=($!)

ssh-keygen -q -t rsa -b 2048 -N '' -f "$WORK/host_rsa"
HOSTKEY_FP=$(ssh-keygen -l -E sha256 -f "$WORK/host_rsa.pub" | awk '{print $2}')

start_sshd_mac() {  # MAC -> SSHD_PORT
  start_sshd "HostKey $WORK/host_rsa
HostKeyAlgorithms +ssh-rsa
Ciphers aes128-ctr
MACs $1
MaxStartups 1000"
}

# start_forwarder CLIENT SSHD_PORT MAC -> FWD_PID, FWD_PORT, FIRST_BYTE (seconds)
start_forwarder() {
  local client=$1 sshd=$2 mac=$3
  FWD_PORT=$(free_port)
  local log="$WORK/$client.log"
  case $client in
    ours)
      PELORIN_PASSWORD=$PASSWORD "$FORWARD" --host 127.0.0.1 --port "$sshd" --user "$USER_NAME" \
        --listen "127.0.0.1:$FWD_PORT" --dest "127.0.0.1:$TARGET_PORT" --cipher aes128-ctr --mac "$mac" \
        --verbose >"$log" 2>&1 &
      ;;
    ssh)
      ssh -N -q -p "$sshd" -i "$WORK/client_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o BatchMode=yes -c aes128-ctr -m "$mac" -L "127.0.0.1:$FWD_PORT:127.0.0.1:$TARGET_PORT" \
        "$USER_NAME@127.0.0.1" >"$log" 2>&1 &
      ;;
    plink)
      plink -batch -ssh -P "$sshd" -pw "$PASSWORD" -hostkey "$HOSTKEY_FP" -N \
        -L "127.0.0.1:$FWD_PORT:127.0.0.1:$TARGET_PORT" "$USER_NAME@127.0.0.1" </dev/null >"$log" 2>&1 &
      ;;
  esac
  FWD_PID=$!
  FIRST_BYTE=$($HARNESS firstbyte "$FWD_PORT" 30) || { cat "$log" >&2; exit 1; }
}

stop_forwarder() {
  kill -TERM "$FWD_PID" 2>/dev/null || true
  wait "$FWD_PID" 2>/dev/null || true
}

ratio() { if [ -n "$1" ] && [ -n "$2" ] && [ "$1" != n/a ] && [ "$2" != n/a ]; then echo "scale=2; $1 / $2" | bc -l; else echo -; fi; }
mibps() { echo "scale=1; $1 / 1048576 / $2" | bc -l; }
row() { printf '%-46s %12s %12s %8s\n' "$1" "$2" "$3" "$4"; }

echo "pelorin-forward vs ssh -N -L / plink -L, $((BYTES >> 20)) MiB transfers"
row "case" "ours" "peer" "ratio"

SECTIONS=${SECTIONS:-bulk multi close}
for mac in hmac-sha2-256 umac-64@openssh.com; do
  [[ $SECTIONS == *bulk* ]] || break
  start_sshd_mac "$mac"
  for direction in down up; do
    declare -A speed=()
    clients=(ours ssh plink)
    [ "$mac" = hmac-sha2-256 ] || clients=(ours ssh)  # PuTTY 0.78 has no UMAC
    for client in "${clients[@]}"; do
      start_forwarder "$client" "$SSHD_PORT" "$mac"
      t=$($HARNESS "$direction" "$FWD_PORT" "$BYTES" 1)
      speed[$client]=$(mibps "$BYTES" "$t")
      stop_forwarder
    done
    row "1 conn $direction, $mac, MiB/s vs ssh -L" "${speed[ours]}" "${speed[ssh]}" "$(ratio "${speed[ours]}" "${speed[ssh]}")"
    if [ -n "${speed[plink]:-}" ]; then
      row "1 conn $direction, $mac, MiB/s vs plink -L" "${speed[ours]}" "${speed[plink]}" "$(ratio "${speed[ours]}" "${speed[plink]}")"
    fi
    unset speed
  done
done

start_sshd_mac hmac-sha2-256
MAC=hmac-sha2-256
declare -A first=() down32=() up32=() rtt=() idle=() slowrss=() echorss=()
MULTI_CLIENTS=${MULTI_CLIENTS:-ours ssh}
[[ $SECTIONS == *multi* ]] || MULTI_CLIENTS=""
for client in $MULTI_CLIENTS; do
  start_forwarder "$client" "$SSHD_PORT" "$MAC"
  first[$client]=$FIRST_BYTE
  t=$($HARNESS down "$FWD_PORT" "$BYTES" 32); down32[$client]=$(mibps "$BYTES" "$t")
  t=$($HARNESS up "$FWD_PORT" "$BYTES" 32); up32[$client]=$(mibps "$BYTES" "$t")
  rtt[$client]=$($HARNESS rtt "$FWD_PORT" 10000 10)
  idle[$client]=$($HARNESS idle "$FWD_PORT" 200 30 "$FWD_PID")
  slowrss[$client]=$($HARNESS slow "$FWD_PORT" 1073741824 1048576 20 "$FWD_PID")
  echorss[$client]=$($HARNESS echo "$FWD_PORT" 500 2097152 "$FWD_PID")
  stop_forwarder
done

if [[ $SECTIONS == *multi* ]]; then
for client in ours ssh; do
  for var in first down32 up32 rtt idle slowrss echorss; do
    declare -n entry="$var"
    [ -n "${entry[$client]:-}" ] || entry[$client]="n/a n/a n/a n/a n/a"
    unset -n entry
  done
done
row "start to first byte, s" "${first[ours]}" "${first[ssh]}" "$(ratio "${first[ours]}" "${first[ssh]}")"
row "32 conns down, aggregate MiB/s" "${down32[ours]}" "${down32[ssh]}" "$(ratio "${down32[ours]}" "${down32[ssh]}")"
row "32 conns up, aggregate MiB/s" "${up32[ours]}" "${up32[ssh]}" "$(ratio "${up32[ours]}" "${up32[ssh]}")"
read -r o50 o99 oidle o50b o99b <<<"${rtt[ours]}"
read -r s50 s99 sidle s50b s99b <<<"${rtt[ssh]}"
row "round trip median, ms" "$o50" "$s50" "$(ratio "$o50" "$s50")"
row "round trip p99, ms" "$o99" "$s99" "$(ratio "$o99" "$s99")"
row "first round trip after 10 s idle, ms" "$oidle" "$sidle" "$(ratio "$oidle" "$sidle")"
row "round trip median after idle, ms" "$o50b" "$s50b" "$(ratio "$o50b" "$s50b")"
read -r ocpu orss <<<"${idle[ours]}"
read -r scpu srss <<<"${idle[ssh]}"
row "200 idle conns 30 s, CPU s" "$ocpu" "$scpu" "-"
row "200 idle conns, RSS KiB per conn" "$orss" "$srss" "-"
row "slow reader 1 MiB/s, peak RSS above idle KiB" "${slowrss[ours]}" "${slowrss[ssh]}" "-"
read -r oerss oehwm ook <<<"${echorss[ours]}"
read -r serss sehwm sok <<<"${echorss[ssh]}"
row "500 x 2 MiB echo, RSS after KiB" "$oerss" "$serss" "$(ratio "$oerss" "$serss")"
row "500 x 2 MiB echo, peak RSS KiB" "$oehwm" "$sehwm" "$(ratio "$oehwm" "$sehwm")"
row "500 x 2 MiB echo, connections intact" "$ook" "$sok" "-"
fi
[[ $SECTIONS == *close* ]] || exit 0

# Close with 100 live connections (ours): from SIGTERM to Close returning, and to the last
# connection's OnConnectionClose, from the command's own time-stamped log.
start_forwarder ours "$SSHD_PORT" "$MAC"
coproc HOLD { $HARNESS hold "$FWD_PORT" 100; }
read -r ready <&"${HOLD[0]}"
[ "$ready" = READY ] || { echo "hold failed" >&2; exit 1; }
kill -TERM "$FWD_PID"
wait "$FWD_PID" 2>/dev/null || true
exec {HOLD[1]}>&-
wait "$HOLD_PID" 2>/dev/null || true
ms() { awk -F'[:. ]' '{print (($1*60+$2)*60+$3)*1000+$4}'; }
closing=$(grep -m1 ' Closing$' "$WORK/ours.log" | ms)
closed=$(grep -m1 ' Closed$' "$WORK/ours.log" | ms)
last=$(grep ' Client closed' "$WORK/ours.log" | tail -1 | ms)
row "Close with 100 conns: until it returns, ms" "$((closed - closing))" "-" "-"
row "Close with 100 conns: until last conn gone, ms" "$((last - closing))" "-" "-"
