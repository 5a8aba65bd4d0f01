#!/usr/bin/python3
"""A hostile SSH server on raw sockets, for the engine's handling of malformed framing and
out-of-order messages before any keys are in force. Every connection plays --scenario:
after its identification line (unless the scenario replaces it) the server sends the
scenario's bytes and then keeps the connection open (reading, or flooding where the
scenario says so) until the client hangs up. Prints "READY" once listening; logs
"DONE <scenario> <bytes sent>" per connection.

Scenarios:
  length-0, length-5, length-2^31, length-2^32-1
                        a packet length field of that value, then endless zero bytes
  padding-over-length   a packet whose padding length exceeds its packet length
  kexinit-storm         KEXINIT after KEXINIT, without end
  newkeys-before-reply  our KEXINIT, then NEWKEYS at once
  userauth-success-first
                        USERAUTH_SUCCESS before any request (and before any keys)
  channel-data-first    CHANNEL_DATA for a channel that was never opened, before any keys
  namelist-4gib         a KEXINIT whose first name-list claims 2^32-1 bytes
  endless-banner        lines before the identification line, without end
"""
import argparse
import socket
import struct
import sys
import threading

MSG_KEXINIT, MSG_NEWKEYS, MSG_USERAUTH_SUCCESS, MSG_CHANNEL_DATA = 20, 21, 52, 94
IDENTIFICATION = b"SSH-2.0-HostileServer_1.0\r\n"


def frame(payload):
    """An unencrypted binary packet (block size 8, at least 4 padding bytes)."""
    padding = 8 - (5 + len(payload)) % 8
    if padding < 4:
        padding += 8
    return struct.pack(">IB", 1 + len(payload) + padding, padding) + payload + b"\0" * padding


def name_list(text):
    return struct.pack(">I", len(text)) + text


def kexinit(lists):
    return bytes([MSG_KEXINIT]) + b"\x11" * 16 + b"".join(name_list(n) for n in lists) + b"\0" + b"\0\0\0\0"


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            raise EOFError
        line += byte
    return line


# Broad enough that every client configuration finds a match in each list (the client may
# wait for our KEXINIT before sending its own, so ours cannot be made from its lists).
SERVER_LISTS = [
    b"curve25519-sha256,ecdh-sha2-nistp256,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
    b"diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1",
    b"ssh-ed25519,rsa-sha2-256,rsa-sha2-512,ssh-rsa,ssh-dss",
    b"aes128-ctr,aes256-ctr,aes128-cbc,3des-cbc",
    b"aes128-ctr,aes256-ctr,aes128-cbc,3des-cbc",
    b"hmac-sha2-256,hmac-sha1",
    b"hmac-sha2-256,hmac-sha1",
    b"none",
    b"none",
    b"",
    b"",
]


def drain(conn):
    while conn.recv(65536):
        pass


def flood(conn, chunk):
    """Sends `chunk` until the client hangs up; returns the bytes sent."""
    sent = 0
    try:
        while True:
            conn.sendall(chunk)
            sent += len(chunk)
    except OSError:
        return sent


def play(conn, scenario):
    if scenario == "endless-banner":
        return flood(conn, b"Welcome to a server that never stops greeting you.\r\n" * 64)
    conn.sendall(IDENTIFICATION)
    read_line(conn)  # the client's identification line
    if scenario.startswith("length-"):
        value = {"length-0": 0, "length-5": 5, "length-2^31": 2**31, "length-2^32-1": 2**32 - 1}[scenario]
        conn.sendall(struct.pack(">IB", value, 4))
        return flood(conn, b"\0" * 4096)
    if scenario == "padding-over-length":
        conn.sendall(struct.pack(">IB", 12, 200) + b"\0" * 11)
    elif scenario == "kexinit-storm":
        return flood(conn, frame(kexinit(SERVER_LISTS)) * 16)
    elif scenario == "newkeys-before-reply":
        conn.sendall(frame(kexinit(SERVER_LISTS)) + frame(bytes([MSG_NEWKEYS])))
    elif scenario == "userauth-success-first":
        conn.sendall(frame(bytes([MSG_USERAUTH_SUCCESS])))
    elif scenario == "channel-data-first":
        conn.sendall(frame(bytes([MSG_CHANNEL_DATA]) + struct.pack(">II", 0, 4) + b"data"))
    elif scenario == "namelist-4gib":
        conn.sendall(frame(bytes([MSG_KEXINIT]) + b"\x11" * 16 + struct.pack(">I", 2**32 - 1) + b"x" * 64))
    else:
        raise ValueError(scenario)
    drain(conn)
    return 0


def serve(conn, scenario):
    sent = 0
    try:
        sent = play(conn, scenario)
    except (EOFError, OSError, struct.error):
        pass
    finally:
        conn.close()
    print("DONE %s %d" % (scenario, sent), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--scenario", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print("READY", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.scenario), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
