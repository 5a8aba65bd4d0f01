#!/bin/bash
# Soak: one SSH session carrying traffic both ways for a long time through the paramiko test
# server, which starts a key re-exchange after every 64 MiB of channel data (both directions
# counted together). sshprobe relays its standard input/output through one direct-tcpip
# channel to a target that sinks what arrives and sends its own random stream back; both
# ends keep a running SHA-256 and byte count of each direction. sshprobe's RSS (VmRSS) is
# sampled every few seconds.
#
# Prints the bytes each way, whether the digests match, the re-exchanges completed (from the
# server's log), RSS first/min/max/last and its slope, and exits non-zero if a byte was lost
# or changed, a re-exchange failed, the traffic stalled, sshprobe failed, or RSS grew by more
# than RSS_LIMIT_KIB (default 8192) over its value at the end of the warm-up (the first
# 60 s, or a fifth of a shorter run).
#
#   bench/soak.sh [BUILD_DIR] [SECONDS]     (defaults: build, 1200)
#
# Environment: REKEY_BYTES (67108864), SAMPLE_SECONDS (5), RSS_LIMIT_KIB (8192),
# STALL_SECONDS (120: no progress either way for this long is a failure).
# Needs build/bin/sshprobe and /usr/bin/python3 with paramiko; no root. Not part of CI.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build}
SECONDS_TO_RUN=${2:-1200}
PROBE=$BUILD_DIR/bin/sshprobe
SERVER=$SOURCE_DIR/tests/peers/paramiko_server.py
[ -x "$PROBE" ] || { echo "missing $PROBE (build the sshprobe target first)" >&2; exit 1; }
[[ $SECONDS_TO_RUN =~ ^[0-9]+$ ]] && [ "$SECONDS_TO_RUN" -gt 0 ] || { echo "SECONDS must be a positive integer" >&2; exit 1; }

WORK=$(mktemp -d /tmp/pelorin-soak.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# wait_line FILE PATTERN: the first line of FILE matching PATTERN, within 30 s.
wait_line() {
  for _ in $(seq 1 300); do
    grep -m1 -E "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

cat >"$WORK/soak.py" <<'EOF'
import hashlib, os, socket, subprocess, sys, threading, time

CHUNK = 64 * 1024


def target(port_file):
    """One connection: sinks what arrives and sends random data back until the client's EOF,
    each direction with its own count and SHA-256; logs both once the client has finished."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn, _ = server.accept()
    stop = threading.Event()
    sent = {"n": 0, "h": hashlib.sha256()}

    def source():
        try:
            while not stop.is_set():
                data = os.urandom(CHUNK)
                conn.sendall(data)
                sent["h"].update(data)
                sent["n"] += len(data)
        except OSError as error:
            print("SOURCE error %s" % error, flush=True)

    thread = threading.Thread(target=source)
    thread.start()
    digest, count = hashlib.sha256(), 0
    while True:
        data = conn.recv(CHUNK)
        if not data:
            break
        digest.update(data)
        count += len(data)
    print("RECEIVED %d %s" % (count, digest.hexdigest()), flush=True)
    stop.set()
    thread.join()
    print("SENT %d %s" % (sent["n"], sent["h"].hexdigest()), flush=True)
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(120)
    try:
        while conn.recv(CHUNK):
            pass
    except OSError:
        pass


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def slope_per_minute(points):
    """Least-squares slope of (seconds, KiB) in KiB per minute."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return 60.0 * sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


def drive(probe, ssh_port, target_port, seconds, work):
    sample_every = float(os.environ.get("SAMPLE_SECONDS", "5"))
    rss_limit = int(os.environ.get("RSS_LIMIT_KIB", "8192"))
    stall_limit = float(os.environ.get("STALL_SECONDS", "120"))
    warmup = min(60.0, seconds / 5.0)
    env = dict(os.environ, SSHPROBE_PASSWORD="tavik2468")
    errors = open(os.path.join(work, "probe.err"), "wb")
    probe_process = subprocess.Popen(
        [probe, "--host", "127.0.0.1", "--port", str(ssh_port), "--user", "pel120",
         "--connect", "127.0.0.1:%d" % target_port],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, env=env, bufsize=0)
    start = time.monotonic()
    up = {"n": 0, "h": hashlib.sha256(), "error": None}
    down = {"n": 0, "h": hashlib.sha256()}

    def writer():
        try:
            while time.monotonic() - start < seconds:
                data = os.urandom(CHUNK)
                view = memoryview(data)
                while view:  # a raw pipe write may take only part
                    view = view[probe_process.stdin.write(view):]
                up["h"].update(data)
                up["n"] += len(data)
        except OSError as error:
            up["error"] = str(error)
        finally:
            try:
                probe_process.stdin.close()
            except OSError:
                pass

    def reader():
        while True:
            data = probe_process.stdout.read(CHUNK)
            if not data:
                break
            down["h"].update(data)
            down["n"] += len(data)

    threads = [threading.Thread(target=writer, daemon=True), threading.Thread(target=reader, daemon=True)]
    for t in threads:
        t.start()

    samples, failures = [], []
    last_progress, last_total, last_report = start, 0, start
    while probe_process.poll() is None:
        time.sleep(sample_every)
        now = time.monotonic()
        kib = rss_kib(probe_process.pid)
        if kib is not None:
            samples.append((now - start, kib))
        total = up["n"] + down["n"]
        if total != last_total:
            last_total, last_progress = total, now
        elif now - last_progress > stall_limit:
            failures.append("no progress either way for %d s" % stall_limit)
            probe_process.kill()
            break
        if now - last_report >= 60:
            last_report = now
            print("  %5.0f s  up %8.1f MiB  down %8.1f MiB  re-exchanges %3d  RSS %d KiB"
                  % (now - start, up["n"] / 2**20, down["n"] / 2**20, rekeys_done(work),
                     kib or 0), flush=True)
        if now - start > seconds + 300:
            failures.append("sshprobe still running %d s after the end" % 300)
            probe_process.kill()
            break
    status = probe_process.wait()
    elapsed = time.monotonic() - start
    for t in threads:
        t.join(30)
    if status != 0:
        failures.append("sshprobe exited with %d" % status)
    if up["error"]:
        failures.append("writing to sshprobe failed: %s" % up["error"])

    received = sent = None
    with open(os.path.join(work, "target.log")) as f:
        for line in f:
            fields = line.split()
            if fields[:1] == ["RECEIVED"]:
                received = (int(fields[1]), fields[2])
            elif fields[:1] == ["SENT"]:
                sent = (int(fields[1]), fields[2])
    ours_up = (up["n"], up["h"].hexdigest())
    ours_down = (down["n"], down["h"].hexdigest())
    print("duration        %.0f s" % elapsed)
    print("up   (client -> target)  sent %d B (%.1f MiB/s), target received %s"
          % (ours_up[0], ours_up[0] / 2**20 / elapsed, received[0] if received else "nothing"))
    print("down (target -> client)  sent %s B (%.1f MiB/s), client received %d"
          % (sent[0] if sent else "?", ours_down[0] / 2**20 / elapsed, ours_down[0]))
    up_ok = received == ours_up
    down_ok = sent == ours_down
    print("SHA-256 up   %s  %s" % ("equal" if up_ok else "DIFFERENT", ours_up[1]))
    print("SHA-256 down %s  %s" % ("equal" if down_ok else "DIFFERENT", ours_down[1]))
    if not up_ok:
        failures.append("up direction: sent %s, target has %s" % (ours_up, received))
    if not down_ok:
        failures.append("down direction: target sent %s, client has %s" % (sent, ours_down))

    done, failed = rekeys_done(work), rekeys_failed(work)
    print("re-exchanges    %d completed, %d failed" % (done, len(failed)))
    failures += ["server: " + line for line in failed]
    if done == 0 and ours_up[0] + ours_down[0] > 2 * int(os.environ["REKEY_BYTES"]):
        failures.append("no re-exchange completed")

    if samples:
        values = [v for _, v in samples]
        settled = [(t, v) for t, v in samples if t >= warmup] or samples[-1:]
        base = settled[0][1]
        growth = max(v for _, v in settled) - base
        print("RSS KiB         first %d  min %d  max %d  last %d  (%d samples every %.0f s)"
              % (values[0], min(values), max(values), values[-1], len(values), sample_every))
        print("RSS after %.0f s warm-up: %d KiB at start, max growth %d KiB (limit %d), slope %.1f KiB/min"
              % (warmup, base, growth, rss_limit, slope_per_minute(settled)))
        if growth > rss_limit:
            failures.append("RSS grew by %d KiB after warm-up (limit %d)" % (growth, rss_limit))
    else:
        failures.append("no RSS sample")

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        with open(os.path.join(work, "probe.err"), errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
    print("PASS" if not failures else "FAILED")
    return 1 if failures else 0


def server_lines(work, word):
    try:
        with open(os.path.join(work, "server.log")) as f:
            return [line.strip() for line in f if word in line]
    except OSError:
        return []


def rekeys_done(work):
    return sum(1 for line in server_lines(work, "REKEY") if line.endswith(" done"))


def rekeys_failed(work):
    return [line for line in server_lines(work, "REKEY") if " failed" in line]


if __name__ == "__main__":
    if sys.argv[1] == "target":
        target(sys.argv[2])
    else:
        sys.exit(drive(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]))
EOF

ssh-keygen -q -t ed25519 -N '' -C soak -f "$WORK/host_ed25519"
REKEY_BYTES=${REKEY_BYTES:-67108864}
export REKEY_BYTES
/usr/bin/python3 -u "$SERVER" --host-key "$WORK/host_ed25519" --rekey-after-bytes "$REKEY_BYTES" \
  >"$WORK/server.log" 2>"$WORK/server.err" & PIDS+=($!)
SSH_PORT=$(wait_line "$WORK/server.log" '^READY ' | cut -d' ' -f2)
/usr/bin/python3 -u "$WORK/soak.py" target "$WORK/target.port" >"$WORK/target.log" 2>&1 & PIDS+=($!)
for _ in $(seq 1 300); do [ -s "$WORK/target.port" ] && break; sleep 0.1; done
TARGET_PORT=$(cat "$WORK/target.port")

echo "soak: ${SECONDS_TO_RUN} s, re-exchange every $REKEY_BYTES bytes, server :$SSH_PORT, target :$TARGET_PORT"
status=0
/usr/bin/python3 -u "$WORK/soak.py" drive "$PROBE" "$SSH_PORT" "$TARGET_PORT" "$SECONDS_TO_RUN" "$WORK" || status=$?
grep -m1 '^NEGOTIATED' "$WORK/server.log" || true
if [ "$status" -ne 0 ]; then
  echo "--- server log (last lines)"; tail -n 20 "$WORK/server.log"; tail -n 20 "$WORK/server.err"
  echo "--- target log"; cat "$WORK/target.log"
fi
exit "$status"
