"""Client side and target of bench/forward_bench.sh (run with /usr/bin/python3).

  target PORT                 one TCP target for every measurement; each connection starts
                              with a mode byte: 'D' + 8-byte count (send that many bytes,
                              close), 'U' (read to EOF, answer the 8-byte count), 'E' (echo)
  down PORT TOTAL CONNS       TOTAL bytes split over CONNS parallel downloads; prints seconds
  up PORT TOTAL CONNS         the same upwards; prints seconds
  rtt PORT COUNT IDLE_S       COUNT one-byte round trips, then IDLE_S idle, then COUNT more;
                              prints median and p99 in ms for both
  idle PORT N SECONDS PID     N idle connections for SECONDS: CPU seconds of PID and RSS
                              added per connection (KiB)
  echo PORT N BYTES PID       N connections each echoing BYTES at once; PID's RSS after (KiB)
  slow PORT TOTAL RATE SECONDS PID
                              one download of TOTAL read at RATE bytes/s for SECONDS; peak
                              RSS of PID above its idle RSS (KiB)
  hold PORT N                 opens N echo connections, prints READY, holds them until EOF on stdin
  firstbyte PORT TIMEOUT_S    seconds until one byte makes the round trip (retrying connects)
"""
import os
import socket
import struct
import sys
import threading
import time

BLOCK = 1 << 20


def serve(conn):
    with conn:
        try:
            mode = conn.recv(1)
            if mode == b"D":
                count = struct.unpack("!Q", recv_exactly(conn, 8))[0]
                block = memoryview(bytearray(os.urandom(BLOCK)))
                while count > 0:
                    n = min(count, BLOCK)
                    conn.sendall(block[:n])
                    count -= n
            elif mode == b"U":
                buf = memoryview(bytearray(BLOCK))
                total = 0
                while True:
                    n = conn.recv_into(buf)
                    if not n:
                        break
                    total += n
                conn.sendall(struct.pack("!Q", total))
            elif mode == b"E":
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    conn.sendall(data)
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise OSError("closed")
        data += part
    return data


def target(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1024)
    print("READY", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def download(port, count, results):
    s = connect(port)
    s.sendall(b"D" + struct.pack("!Q", count))
    buf = memoryview(bytearray(BLOCK))
    got = 0
    while True:
        n = s.recv_into(buf)
        if not n:
            break
        got += n
    s.close()
    results.append(got)


def upload(port, count, results):
    s = connect(port)
    s.sendall(b"U")
    block = memoryview(bytearray(BLOCK))
    left = count
    while left > 0:
        n = min(left, BLOCK)
        s.sendall(block[:n])
        left -= n
    s.shutdown(socket.SHUT_WR)
    results.append(struct.unpack("!Q", recv_exactly(s, 8))[0])
    s.close()


def bulk(kind, port, total, conns):
    per = total // conns
    results = []
    fn = download if kind == "down" else upload
    threads = [threading.Thread(target=fn, args=(port, per, results)) for _ in range(conns)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    if sum(results) != per * conns:
        sys.exit("%s: moved %d of %d bytes" % (kind, sum(results), per * conns))
    print("%.4f" % elapsed)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def rtt(port, count, idle):
    s = connect(port)
    s.sendall(b"E")

    def run():
        times = []
        for _ in range(count):
            start = time.perf_counter()
            s.sendall(b"x")
            recv_exactly(s, 1)
            times.append((time.perf_counter() - start) * 1000)
        return times

    first = run()
    time.sleep(idle)
    start = time.perf_counter()  # the first trip after the pause
    s.sendall(b"x")
    recv_exactly(s, 1)
    after_idle = (time.perf_counter() - start) * 1000
    second = run()
    s.close()
    print("%.3f %.3f %.3f %.3f %.3f" % (percentile(first, 0.5), percentile(first, 0.99), after_idle,
                                        percentile(second, 0.5), percentile(second, 0.99)))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def open_echo(port, n):
    socks = []
    for _ in range(n):
        s = connect(port)
        s.sendall(b"E")
        socks.append(s)
    for s in socks:  # every connection is up end to end
        s.sendall(b"x")
        recv_exactly(s, 1)
    return socks


def idle(port, n, seconds, pid):
    before_rss = rss_kib(pid)
    socks = open_echo(port, n)
    time.sleep(1)
    rss = rss_kib(pid)
    cpu0 = cpu_seconds(pid)
    time.sleep(seconds)
    cpu = cpu_seconds(pid) - cpu0
    for s in socks:
        s.close()
    print("%.3f %.1f" % (cpu, (rss - before_rss) / n))


def echo(port, n, size, pid):
    payload = os.urandom(size)
    ok = []

    def one():
        s = connect(port)
        s.sendall(b"E")
        def send():
            try:
                s.sendall(payload)
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        writer = threading.Thread(target=send)
        writer.start()
        got = bytearray()
        while True:
            data = s.recv(BLOCK)
            if not data:
                break
            got += data
        writer.join()
        s.close()
        ok.append(bytes(got) == payload)

    def guarded():
        try:
            one()
        except OSError:
            ok.append(False)

    threads = [threading.Thread(target=guarded) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("%d %d %d" % (rss_kib(pid), rss_kib(pid, "VmHWM"), sum(ok)))


def slow(port, total, rate, seconds, pid):
    idle_rss = rss_kib(pid)
    peak = [idle_rss]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib(pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    s = connect(port)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.sendall(b"D" + struct.pack("!Q", total))
    chunk = rate // 10
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        recv_exactly(s, chunk)
        time.sleep(0.1)
    done.set()
    sampler.join()
    s.close()
    print("%d" % (peak[0] - idle_rss))


def hold(port, n):
    socks = open_echo(port, n)
    print("READY", flush=True)
    sys.stdin.read()
    for s in socks:
        s.close()


def firstbyte(port, timeout):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        try:
            s = connect(port)
            s.sendall(b"Ex")
            s.settimeout(timeout)
            if s.recv(1) == b"x":
                print("%.4f" % (time.monotonic() - start))
                return
        except OSError:
            pass
        time.sleep(0.002)
    sys.exit("firstbyte: no answer")


def main():
    cmd, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    {"target": lambda: target(*args), "down": lambda: bulk("down", *args), "up": lambda: bulk("up", *args),
     "rtt": lambda: rtt(*args), "idle": lambda: idle(*args), "echo": lambda: echo(*args),
     "slow": lambda: slow(*args), "hold": lambda: hold(*args), "firstbyte": lambda: firstbyte(*args)}[cmd]()


if __name__ == "__main__":
    main()
