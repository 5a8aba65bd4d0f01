#!/usr/bin/python3
"""A hostile SSH server after the key exchange, on paramiko: it authenticates user "user"
with password "password", accepts one "direct-tcpip" channel and then plays --scenario on it
by sending raw connection-protocol messages. Prints "READY" once listening and
"DONE <scenario>" when the client has gone.

Scenarios:
  data-unknown-channel  CHANNEL_DATA for a channel number the client never opened
  data-beyond-window    three CHANNEL_DATA of 16000 bytes on a 32768-byte window
  deflate-bomb          with compression on, one CHANNEL_DATA of 64 MiB of zero bytes
                        (a few hundred KiB on the wire)
  data-closed-channel   closes the channel, waits for the client's CLOSE, then sends
                        CHANNEL_DATA and WINDOW_ADJUST for it
"""
import argparse
import socket
import sys
import threading
import time

import paramiko
from paramiko.common import cMSG_CHANNEL_DATA, cMSG_CHANNEL_WINDOW_ADJUST

USER, PASSWORD = "user", "password"


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.opened = threading.Event()

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        if (username, password) == (USER, PASSWORD):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_direct_tcpip_request(self, chanid, origin, destination):
        return paramiko.OPEN_SUCCEEDED


def channel_data(recipient, data):
    m = paramiko.Message()
    m.add_byte(cMSG_CHANNEL_DATA)
    m.add_int(recipient)
    m.add_string(data)
    return m


def window_adjust(recipient, amount):
    m = paramiko.Message()
    m.add_byte(cMSG_CHANNEL_WINDOW_ADJUST)
    m.add_int(recipient)
    m.add_int(amount)
    return m


def wait_until_unlinked(transport, channel, seconds=20):
    """True once the client's CLOSE has arrived and the channel is gone from the transport."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and transport.is_active():
        if transport._channels.get(channel.get_id()) is None:
            return True
        time.sleep(0.01)
    return False


def serve(conn, args, host_key):
    transport = paramiko.Transport(conn)
    try:
        if args.scenario == "deflate-bomb":
            transport.use_compression(True)
        transport.add_server_key(host_key)
        transport.start_server(server=Server())
        channel = transport.accept(20)
        if channel is not None:
            recipient = channel.remote_chanid
            if args.scenario == "data-unknown-channel":
                transport._send_message(channel_data(recipient + 100, b"data"))
            elif args.scenario == "data-beyond-window":
                for _ in range(3):
                    transport._send_message(channel_data(recipient, b"w" * 16000))
            elif args.scenario == "deflate-bomb":
                transport._send_message(channel_data(recipient, bytes(64 << 20)))
            elif args.scenario == "data-closed-channel":
                channel.close()
                if wait_until_unlinked(transport, channel):
                    print("CLOSED %d" % recipient, flush=True)
                    transport._send_message(channel_data(recipient, b"late"))
                    transport._send_message(window_adjust(recipient, 4096))
            else:
                raise ValueError(args.scenario)
            while transport.is_active():
                transport.join(0.2)
    except Exception as error:  # the client hanging up mid-way is the expected end
        print("ENDED %s" % error, flush=True)
    finally:
        transport.close()
        print("DONE %s" % args.scenario, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--host-key", required=True, help="RSA private key (PEM)")
    args = parser.parse_args()
    host_key = paramiko.RSAKey.from_private_key_file(args.host_key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print("READY", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, host_key), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
