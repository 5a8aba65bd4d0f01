#!/usr/bin/python3
"""A programmable SSH server for interop tests, built on paramiko: it does on demand what
real servers will not (plain "zlib" from the first NEWKEYS, a key re-exchange started by the
server, banners, keyboard-interactive prompts, password change requests, the older ciphers).

Prints "READY <port>" once listening, then one line per notable event ("AUTH ...",
"REKEY ...", "OPEN ...") so tests can see what happened. Listens on 127.0.0.1 only.

Algorithm options take a comma list that replaces the offer ("--ciphers blowfish-cbc"), or,
with a leading "+", extends the default offer ("--kex +diffie-hellman-group1-sha1").
"""
import argparse
import base64
import logging
import os
import socket
import subprocess
import sys
import threading
import time
import warnings

warnings.filterwarnings("ignore")  # the older ciphers are deprecated in python-cryptography

import paramiko  # noqa: E402
from cryptography.hazmat.backends import default_backend  # noqa: E402
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding, rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from hashlib import sha1, sha256  # noqa: E402
from paramiko.common import (  # noqa: E402
    AUTH_FAILED,
    AUTH_SUCCESSFUL,
    MSG_USERAUTH_REQUEST,
    OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED,
    OPEN_FAILED_CONNECT_FAILED,
    OPEN_SUCCEEDED,
)
from paramiko.message import Message  # noqa: E402

MSG_USERAUTH_PASSWD_CHANGEREQ = 60
MSG_CHANNEL_OPEN_CONFIRMATION = 91
MSG_CHANNEL_OPEN_FAILURE = 92
MSG_CHANNEL_DATA = 94
ARCFOUR_DISCARD = 1536  # RFC 4345


_say_lock = threading.Lock()


def say(text):
    """One whole log line: print() writes the text and its newline separately, so lines from
    two threads could run into each other."""
    with _say_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


# --- the older ciphers -------------------------------------------------------------------


class CounterMode:
    """SSH "-ctr" mode (RFC 4344) over a block cipher's ECB, for ciphers OpenSSL has no CTR
    mode for. Encryption and decryption are the same operation."""

    def __init__(self, algorithm, key, iv):
        self._ecb = Cipher(algorithm(key), modes.ECB(), backend=default_backend()).encryptor()
        self._block = len(iv)
        self._counter = int.from_bytes(iv, "big")
        self._modulus = 1 << (8 * self._block)
        self._stream = b""

    def update(self, data):
        missing = len(data) - len(self._stream)
        if missing > 0:
            blocks = -(-missing // self._block)
            counters = b"".join(
                ((self._counter + i) % self._modulus).to_bytes(self._block, "big")
                for i in range(blocks)
            )
            self._counter = (self._counter + blocks) % self._modulus
            self._stream += self._ecb.update(counters)
        stream, self._stream = self._stream[: len(data)], self._stream[len(data):]
        mixed = int.from_bytes(data, "big") ^ int.from_bytes(stream, "big")
        return mixed.to_bytes(len(data), "big")


class Arcfour:
    def __init__(self, key, discard):
        self._rc4 = Cipher(algorithms.ARC4(key), None, backend=default_backend()).encryptor()
        self._rc4.update(bytes(discard))

    def update(self, data):
        return self._rc4.update(data)


def block_cipher(algorithm, mode, block, key):
    return {"class": algorithm, "mode": mode, "block-size": block, "key-size": key}


# name -> (paramiko cipher table entry, factory(key, iv) for those not built from "mode")
OLDER_CIPHERS = {
    "blowfish-cbc": (block_cipher(algorithms.Blowfish, modes.CBC, 8, 16), None),
    "cast128-cbc": (block_cipher(algorithms.CAST5, modes.CBC, 8, 16), None),
    "des-cbc": (block_cipher(algorithms.TripleDES, modes.CBC, 8, 8), None),
    "blowfish-ctr": (
        block_cipher(algorithms.Blowfish, None, 8, 32),
        lambda key, iv: CounterMode(algorithms.Blowfish, key, iv),
    ),
    "cast128-ctr": (
        block_cipher(algorithms.CAST5, None, 8, 16),
        lambda key, iv: CounterMode(algorithms.CAST5, key, iv),
    ),
    "3des-ctr": (
        block_cipher(algorithms.TripleDES, None, 8, 24),
        lambda key, iv: CounterMode(algorithms.TripleDES, key, iv),
    ),
    "arcfour": (block_cipher(algorithms.ARC4, None, 8, 16), lambda key, iv: Arcfour(key, 0)),
    "arcfour128": (
        block_cipher(algorithms.ARC4, None, 8, 16),
        lambda key, iv: Arcfour(key, ARCFOUR_DISCARD),
    ),
    "arcfour256": (
        block_cipher(algorithms.ARC4, None, 8, 32),
        lambda key, iv: Arcfour(key, ARCFOUR_DISCARD),
    ),
}


def available_older_ciphers():
    """The older ciphers this python-cryptography build can actually run."""
    names = []
    for name, (info, factory) in OLDER_CIPHERS.items():
        key, iv = bytes(range(info["key-size"])), bytes(info["block-size"])
        try:
            if factory:
                factory(key, iv).update(bytes(16))
            else:
                Cipher(info["class"](key), info["mode"](iv), backend=default_backend()).encryptor()
            names.append(name)
        except Exception:  # not in this OpenSSL build
            pass
    return names


OLDER = available_older_ciphers()


# --- RSA key exchange (RFC 4432), server side ----------------------------------------------

MSG_KEXRSA_PUBKEY, MSG_KEXRSA_SECRET, MSG_KEXRSA_DONE = 30, 31, 32


class KexRsa:
    """The server half: a fresh transient RSA key per exchange, the client's secret K
    decrypted with RSAES-OAEP, H signed with the host key."""

    name = None
    hash_algo = None
    oaep_hash = None
    transient_bits = 0

    def __init__(self, transport):
        self.transport = transport

    def start_kex(self):
        if not self.transport.server_mode:
            raise paramiko.SSHException("RSA key exchange is only served by this script")
        self.transient = rsa.generate_private_key(65537, self.transient_bits, default_backend())
        numbers = self.transient.public_key().public_numbers()
        blob = Message()
        blob.add_string("ssh-rsa")
        blob.add_mpint(numbers.e)
        blob.add_mpint(numbers.n)
        self.k_t = blob.asbytes()
        m = Message()
        m.add_byte(bytes([MSG_KEXRSA_PUBKEY]))
        m.add_string(self.transport.get_server_key().asbytes())
        m.add_string(self.k_t)
        self.transport._send_message(m)
        self.transport._expect_packet(MSG_KEXRSA_SECRET)

    def parse_next(self, ptype, m):
        if ptype != MSG_KEXRSA_SECRET:
            raise paramiko.SSHException("KexRsa asked to handle packet type %d" % ptype)
        encrypted = m.get_binary()
        oaep = padding.OAEP(mgf=padding.MGF1(self.oaep_hash()), algorithm=self.oaep_hash(), label=None)
        K = Message(self.transient.decrypt(encrypted, oaep)).get_mpint()
        hash_bits = self.hash_algo().digest_size * 8
        if not 0 <= K < 1 << (self.transient_bits - 2 * hash_bits - 49):
            raise paramiko.SSHException("RSA key exchange secret out of range")
        host_key = self.transport.get_server_key().asbytes()
        hm = Message()
        hm.add(
            self.transport.remote_version,
            self.transport.local_version,
            self.transport.remote_kex_init,
            self.transport.local_kex_init,
        )
        hm.add_string(host_key)
        hm.add_string(self.k_t)
        hm.add_string(encrypted)
        hm.add_mpint(K)
        H = self.hash_algo(hm.asbytes()).digest()
        self.transport._set_K_H(K, H)
        signature = self.transport.get_server_key().sign_ssh_data(H, self.transport.host_key_type)
        m = Message()
        m.add_byte(bytes([MSG_KEXRSA_DONE]))
        m.add_string(signature)
        self.transport._send_message(m)
        self.transport._activate_outbound()


class KexRsa1024Sha1(KexRsa):
    name, hash_algo, oaep_hash, transient_bits = "rsa1024-sha1", sha1, hashes.SHA1, 1024


class KexRsa2048Sha256(KexRsa):
    name, hash_algo, oaep_hash, transient_bits = "rsa2048-sha256", sha256, hashes.SHA256, 2048


RSA_KEX = {"rsa1024-sha1": KexRsa1024Sha1, "rsa2048-sha256": KexRsa2048Sha256}


class ScriptTransport(paramiko.Transport):
    # Offered only on request ("--kex rsa2048-sha256"): no common server has it.
    _kex_info = dict(paramiko.Transport._kex_info, **RSA_KEX)
    _cipher_info = dict(
        paramiko.Transport._cipher_info, **{n: OLDER_CIPHERS[n][0] for n in OLDER}
    )
    _preferred_ciphers = paramiko.Transport._preferred_ciphers + tuple(OLDER)

    def _get_cipher(self, name, key, iv, operation):
        factory = OLDER_CIPHERS.get(name, (None, None))[1]
        if factory:
            return factory(key, iv)
        return super()._get_cipher(name, key, iv, operation)

    negotiated_kex = "?"

    def _parse_kex_init(self, m):
        super()._parse_kex_init(m)
        self.negotiated_kex = KEX_NAMES.get(type(self.kex_engine), "?")

    def _send_message(self, data):
        raw = data.asbytes()
        announced = getattr(self.server_object, "announced_max_packet", None)
        if raw[:1] == bytes([MSG_CHANNEL_OPEN_CONFIRMATION]) and announced is not None:
            # Announce a different maximum packet than paramiko uses internally.
            original = Message(raw[1:])
            fields = [original.get_int() for _ in range(3)]
            data = Message()
            data.add_byte(bytes([MSG_CHANNEL_OPEN_CONFIRMATION]))
            for value in fields:
                data.add_int(value)
            data.add_int(announced)
            data.add_bytes(raw[1 + 16:])
        # paramiko refuses a channel with an empty description: give the real reason, as
        # OpenSSH does (e.g. "Connection refused").
        reason_text = getattr(self.server_object, "open_failure_text", "")
        if raw[:1] == bytes([MSG_CHANNEL_OPEN_FAILURE]) and reason_text:
            original = Message(raw[1:])
            recipient, reason = original.get_int(), original.get_int()
            data = Message()
            data.add_byte(bytes([MSG_CHANNEL_OPEN_FAILURE]))
            data.add_int(recipient)
            data.add_int(reason)
            data.add_string(reason_text)
            data.add_string("en")
            self.server_object.open_failure_text = ""
        super()._send_message(data)


# --- password change requests ------------------------------------------------------------

_original_userauth_request = paramiko.auth_handler.AuthHandler._parse_userauth_request


def _userauth_request(handler, m):
    """Adds what paramiko's server lacks: "hostbased" requests, and password requests
    answered with SSH_MSG_USERAUTH_PASSWD_CHANGEREQ while the server wants a new password."""
    server = handler.transport.server_object
    if handler.authenticated:
        return _original_userauth_request(handler, m)
    username, service, method = m.get_text(), m.get_text(), m.get_text()
    if service == "ssh-connection" and method == "hostbased" and server.hostbased_keys:
        handler.auth_username = username
        return _hostbased(handler, server, m, username)
    if service == "ssh-connection" and method == "password" and server.password_change_pending:
        handler.auth_username = username
        return _password_with_change(handler, server, m, username)
    m.rewind()
    return _original_userauth_request(handler, m)


def _hostbased(handler, server, m, username):
    """RFC 4252 section 9: the client host's key signs the session and request."""
    algorithm, blob = m.get_text(), m.get_binary()
    client_host, client_user, signature = m.get_text(), m.get_text(), m.get_binary()
    signed = Message()
    signed.add_string(handler.transport.session_id)
    signed.add_byte(bytes([MSG_USERAUTH_REQUEST]))
    signed.add_string(username)
    signed.add_string("ssh-connection")
    signed.add_string("hostbased")
    signed.add_string(algorithm)
    signed.add_string(blob)
    signed.add_string(client_host)
    signed.add_string(client_user)
    ok = False
    if username == server.args.user and blob in server.hostbased_keys:
        key_class = {"ssh-dss": paramiko.DSSKey}.get(Message(blob).get_text(), paramiko.RSAKey)
        try:
            ok = key_class(data=blob).verify_ssh_sig(signed.asbytes(), Message(signature))
        except Exception:
            ok = False
    say("AUTH hostbased %s %s host=%s client-user=%s" % (algorithm, "ok" if ok else "failed", client_host, client_user))
    return handler._send_auth_result(username, "hostbased", AUTH_SUCCESSFUL if ok else AUTH_FAILED)


def _password_with_change(handler, server, m, username):
    """Accepts the change when the old password is right."""
    change = m.get_boolean()
    old = m.get_binary().decode("utf-8", "replace")
    if not change:
        if username == server.args.user and old == server.password:
            say("AUTH password change requested")
            reply = Message()
            reply.add_byte(bytes([MSG_USERAUTH_PASSWD_CHANGEREQ]))
            reply.add_string("Password expired, please change it")
            reply.add_string("en")
            handler.transport._send_message(reply)
            return
        return handler._send_auth_result(username, "password", AUTH_FAILED)
    new = m.get_binary().decode("utf-8", "replace")
    if username == server.args.user and old == server.password and new:
        server.password = new
        server.password_change_pending = False
        say("AUTH password changed")
        return handler._send_auth_result(username, "password", AUTH_SUCCESSFUL)
    return handler._send_auth_result(username, "password", AUTH_FAILED)


paramiko.auth_handler.AuthHandler._server_handler_table[MSG_USERAUTH_REQUEST] = _userauth_request


# --- the server ----------------------------------------------------------------------------


class RekeyCounter:
    """Starts a key re-exchange from the server each time another `every` bytes of channel
    data have passed (both directions together). One re-exchange at a time: both relay
    directions count, and a second KEXINIT sent while an exchange is still running breaks
    the session (a client sees a bad signature); a threshold crossed meanwhile starts the
    next exchange at the next count after the running one has finished."""

    def __init__(self, transport, every):
        self._transport, self._every = transport, every
        self._lock = threading.Lock()  # the counters
        self._exchange = threading.Lock()  # held while a re-exchange runs
        self._count = 0
        self._next = every
        self._rekeys = 0

    def add(self, n):
        if not self._every:
            return
        with self._lock:
            self._count += n
            if self._count < self._next or not self._exchange.acquire(blocking=False):
                return
            self._next = self._count + self._every
            self._rekeys += 1
            number = self._rekeys
        self._run(number)

    def now(self):
        """One re-exchange at once, whatever the byte count (after a running one)."""
        self._exchange.acquire()
        with self._lock:
            self._rekeys += 1
            number = self._rekeys
        self._run(number)

    def _run(self, number):
        """Runs re-exchange `number`; the caller holds `_exchange`."""
        try:
            say("REKEY %d start after %d bytes" % (number, self._count))
            self._transport.renegotiate_keys()
            say("REKEY %d done" % number)
        except Exception as error:
            say("REKEY %d failed: %s" % (number, error))
        finally:
            self._exchange.release()


class Server(paramiko.ServerInterface):
    def __init__(self, args, authorized_keys, hostbased_keys):
        self.args = args
        self.hostbased_keys = hostbased_keys
        self.password = args.password
        self.password_change_pending = args.password_change
        self.authorized_keys = authorized_keys
        self.open_failure_text = ""
        self.targets = {}  # channel id -> connected socket for direct-tcpip
        self.kbd_rounds = 0
        self.announced_max_packet = {"max-packet-zero": 0, "max-packet-huge": 0x80000000}.get(
            args.misbehave
        )

    def get_allowed_auths(self, username):
        methods = []
        if self.authorized_keys:
            methods.append("publickey")
        if self.hostbased_keys:
            methods.append("hostbased")
        if self.args.password is not None and not self.args.no_password:
            methods.append("password")
        if self.args.kbd_interactive:
            methods.append("keyboard-interactive")
        return ",".join(methods)

    def get_banner(self):
        if self.args.banner is None:
            return (None, None)
        return (self.args.banner, "en")

    def check_auth_none(self, username):
        return AUTH_FAILED

    def check_auth_password(self, username, password):
        ok = (
            not self.args.no_password
            and self.args.password is not None
            and username == self.args.user
            and password == self.password
        )
        say("AUTH password %s user=%s" % ("ok" if ok else "failed", username))
        return AUTH_SUCCESSFUL if ok else AUTH_FAILED

    def check_auth_publickey(self, username, key):
        ok = username == self.args.user and key.asbytes() in self.authorized_keys
        say("AUTH publickey %s %s user=%s" % (key.get_name(), "ok" if ok else "failed", username))
        return AUTH_SUCCESSFUL if ok else AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if not self.args.kbd_interactive or username != self.args.user:
            return AUTH_FAILED
        prompts = self.args.kbd_prompt or ["Password: "]
        return paramiko.InteractiveQuery("", "", *[(p, False) for p in prompts])

    def check_auth_interactive_response(self, responses):
        if self.kbd_rounds == 0:
            if not responses or responses[0] != self.password:
                say("AUTH keyboard-interactive failed")
                return AUTH_FAILED
            if self.args.kbd_empty_round:
                self.kbd_rounds = 1
                return paramiko.InteractiveQuery("", "")  # like OpenSSH's PAM: 0 prompts
        say("AUTH keyboard-interactive ok")
        return AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        return OPEN_SUCCEEDED if kind == "session" else OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_direct_tcpip_request(self, chanid, origin, destination):
        try:
            target = socket.create_connection(destination, timeout=10)
            target.settimeout(None)
        except OSError as error:
            self.open_failure_text = os.strerror(error.errno) if error.errno else str(error)
            say("OPEN direct-tcpip %s:%d failed: %s" % (destination + (self.open_failure_text,)))
            return OPEN_FAILED_CONNECT_FAILED
        self.targets[chanid] = target
        say("OPEN direct-tcpip %s:%d" % destination)
        return OPEN_SUCCEEDED

    def check_channel_exec_request(self, channel, command):
        threading.Thread(target=run_command, args=(channel, command), daemon=True).start()
        return True

    def check_channel_shell_request(self, channel):
        return False

    def check_channel_pty_request(self, *args):
        return True


def run_command(channel, command):
    time.sleep(0.05)  # let the request's reply go out first
    result = subprocess.run(command, shell=True, capture_output=True)
    channel.sendall(result.stdout)
    channel.sendall_stderr(result.stderr)
    channel.send_exit_status(result.returncode)
    channel.close()


def send_overlong_channel_data(transport, channel):
    """A CHANNEL_DATA whose length field claims more bytes than the packet holds."""
    m = Message()
    m.add_byte(bytes([MSG_CHANNEL_DATA]))
    m.add_int(channel.remote_chanid)
    m.add_int(1000)
    m.add_bytes(b"only ten b")
    transport._send_user_message(m)
    say("MISBEHAVE overlong-channel-data sent")


def relay(channel, target, counter):
    """Copies both ways until both sides have sent EOF, passing on each EOF."""

    def to_target():
        try:
            while True:
                data = channel.recv(65536)
                if not data:
                    break
                target.sendall(data)
                counter.add(len(data))
            target.shutdown(socket.SHUT_WR)
        except (OSError, EOFError, paramiko.SSHException):
            pass

    def to_channel():
        try:
            while True:
                data = target.recv(65536)
                if not data:
                    break
                channel.sendall(data)
                counter.add(len(data))
            channel.shutdown_write()
        except (OSError, EOFError, paramiko.SSHException):
            pass

    threads = [threading.Thread(target=f, daemon=True) for f in (to_target, to_channel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    channel.close()
    target.close()


KEX_NAMES = {kind: name for name, kind in ScriptTransport._kex_info.items()}


def offer(current, option):
    """The offer for an algorithm option: a replacement list, or "+names" to extend."""
    if option is None:
        return None
    if option.startswith("+"):
        extra = [n for n in option[1:].split(",") if n and n not in current]
        return tuple(current) + tuple(extra)
    return tuple(n for n in option.split(",") if n)


def configure(transport, args):
    options = transport.get_security_options()
    for attribute, option in (
        ("kex", args.kex),
        ("ciphers", args.ciphers),
        ("digests", args.macs),
        ("compression", args.compression),
        ("key_types", args.hostkey_algorithms),
    ):
        names = offer(getattr(options, attribute), option)
        if names is not None:
            setattr(options, attribute, names)


def serve(connection, args, host_keys, authorized_keys, hostbased_keys):
    transport = ScriptTransport(connection)
    try:
        for key in host_keys:
            transport.add_server_key(key)
        configure(transport, args)
        server = Server(args, authorized_keys, hostbased_keys)
        transport.start_server(server=server)
        counter = RekeyCounter(transport, args.rekey_after_bytes)
        negotiated = False
        rekey_at = None
        while transport.is_active():
            if rekey_at is not None and time.monotonic() >= rekey_at:
                rekey_at = None
                threading.Thread(target=counter.now, daemon=True).start()
            if not negotiated and transport.remote_cipher:
                negotiated = True
                if args.rekey_after_ms:
                    rekey_at = time.monotonic() + args.rekey_after_ms / 1000.0
                say(
                    "NEGOTIATED kex=%s cipher=%s mac=%s compression=%s"
                    % (
                        transport.negotiated_kex,
                        transport.remote_cipher,
                        transport.remote_mac,
                        transport.remote_compression,
                    )
                )
            channel = transport.accept(0.2)
            if channel is None:
                continue
            target = server.targets.pop(channel.get_id(), None)
            if target is not None and args.misbehave == "overlong-channel-data":
                send_overlong_channel_data(transport, channel)
                target.close()
            elif target is not None:
                threading.Thread(
                    target=relay, args=(channel, target, counter), daemon=True
                ).start()
    except Exception as error:  # one bad client must not stop the server
        say("SESSION ended: %s" % error)
    finally:
        transport.close()


def load_host_key(path):
    for kind in (paramiko.RSAKey, paramiko.DSSKey, paramiko.ECDSAKey, paramiko.Ed25519Key):
        try:
            return kind.from_private_key_file(path)
        except Exception:
            continue
    raise SystemExit("cannot read host key " + path)


def load_public_keys(path):
    """The key blobs of an authorized_keys-style file."""
    blobs = set()
    with open(path) as lines:
        for line in lines:
            fields = line.split()
            if len(fields) >= 2 and not line.startswith("#"):
                blobs.add(base64.b64decode(fields[1]))
    return blobs


def parse_arguments():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--host-key", action="append", default=[], help="PEM private key (repeat)")
    p.add_argument("--user", default="pel120")
    p.add_argument("--password", default="tavik2468")
    p.add_argument("--no-password", action="store_true", help="refuse the password method")
    p.add_argument("--kex")
    p.add_argument("--ciphers")
    p.add_argument("--macs")
    p.add_argument("--compression", help='e.g. "zlib" (active from the first NEWKEYS)')
    p.add_argument("--hostkey-algorithms")
    p.add_argument("--rekey-after-bytes", type=int, default=0)
    p.add_argument(
        "--rekey-after-ms",
        type=int,
        default=0,
        help="start one key re-exchange this many ms after the first exchange ended",
    )
    p.add_argument("--banner")
    p.add_argument("--kbd-interactive", action="store_true")
    p.add_argument("--kbd-prompt", action="append", help="prompt text (repeat); 1st answer = password")
    p.add_argument("--kbd-empty-round", action="store_true", help="a 0-prompt round after the answer")
    p.add_argument("--password-change", action="store_true")
    p.add_argument("--publickey-file", help="accepted public keys, OpenSSH .pub lines")
    p.add_argument("--hostbased-file", help="accepted client host keys (hostbased), .pub lines")
    p.add_argument(
        "--misbehave",
        choices=["overlong-channel-data", "max-packet-zero", "max-packet-huge"],
        help="overlong-channel-data: answer a direct-tcpip channel with a CHANNEL_DATA whose "
        "length exceeds the packet; max-packet-zero/-huge: announce a maximum packet of 0 / "
        "2^31 in channel confirmations (data still relayed)",
    )
    p.add_argument("--list-ciphers", action="store_true", help="print the cipher offer and exit")
    p.add_argument("--debug", action="store_true", help="paramiko's debug log to stderr")
    return p.parse_args()


def main():
    args = parse_arguments()
    if args.list_ciphers:
        say(",".join(ScriptTransport._preferred_ciphers))
        return 0
    logging.basicConfig(
        level=logging.DEBUG if args.debug else logging.WARNING, stream=sys.stderr
    )
    paramiko.Transport.load_server_moduli()  # enables the group-exchange key exchanges
    if not args.host_key:
        raise SystemExit("at least one --host-key is needed")
    host_keys = [load_host_key(path) for path in args.host_key]
    authorized_keys = load_public_keys(args.publickey_file) if args.publickey_file else set()
    hostbased_keys = load_public_keys(args.hostbased_file) if args.hostbased_file else set()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    say("READY %d" % listener.getsockname()[1])
    while True:
        connection, _ = listener.accept()
        threading.Thread(
            target=serve, args=(connection, args, host_keys, authorized_keys, hostbased_keys), daemon=True
        ).start()


if __name__ == "__main__":
    sys.exit(main())
