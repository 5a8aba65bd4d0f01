#!/usr/bin/python3
"""A TCP target for proxy, tunnel and forwarding tests. Modes:
  echo    sends every byte back (after an optional greeting line, like an SSH server's
          identification line);
  sink    reads until EOF, then answers "<byte count> <sha256 hex>\\n" and closes;
  source  sends --bytes random bytes, then closes; logs "SENT <byte count> <sha256 hex>".
Prints "READY" once listening."""
import argparse
import hashlib
import os
import socket
import sys
import threading


def echo(conn, args):
    if args.greeting:
        conn.sendall(args.greeting.encode() + b"\r\n")
    while True:
        data = conn.recv(65536)
        if not data:
            break
        conn.sendall(data)


def sink(conn, args):
    digest, count = hashlib.sha256(), 0
    while True:
        data = conn.recv(65536)
        if not data:
            break
        digest.update(data)
        count += len(data)
    conn.sendall(b"%d %s\n" % (count, digest.hexdigest().encode()))
    print("RECEIVED %d %s" % (count, digest.hexdigest()), flush=True)


def source(conn, args):
    digest, left = hashlib.sha256(), args.bytes
    while left > 0:
        data = os.urandom(min(left, 65536))
        conn.sendall(data)
        digest.update(data)
        left -= len(data)
    print("SENT %d %s" % (args.bytes, digest.hexdigest()), flush=True)


def serve(conn, args):
    with conn:
        try:
            {"echo": echo, "sink": sink, "source": source}[args.mode](conn, args)
            conn.shutdown(socket.SHUT_WR)
            # Close only after the client's end: a socket closed with unread input is reset,
            # and a reset throws away what the server side had not read yet.
            conn.settimeout(120)
            while conn.recv(65536):
                pass
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=["echo", "sink", "source"], default="echo")
    parser.add_argument("--greeting", default="")
    parser.add_argument("--bytes", type=int, default=0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print("READY", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
