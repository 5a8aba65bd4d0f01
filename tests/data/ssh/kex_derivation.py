#!/usr/bin/env python3
"""Generator of record for kex_derivation.txt: SSH exchange hashes and session keys
(RFC 4253 sections 7.2 and 8, RFC 8731 for curve25519) computed with hashlib alone.

Run: python3 tests/data/ssh/kex_derivation.py > tests/data/ssh/kex_derivation.txt
The Diffie-Hellman primes are built from their defining formula in RFC 3526 (pi computed
here), the curve25519 values are RFC 7748 section 6.1's published Alice/Bob exchange.
"""
import hashlib


def pi_fixed(bits):
    """floor(pi * 2^bits), by Machin's formula in fixed point with guard bits."""
    guard = 64
    one = 1 << (bits + guard)

    def arctan_inv(x):
        total, term, n, sign = 0, one // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) >> guard


def modp(bits, offset):
    return 2**bits - 2**(bits - 64) - 1 + 2**64 * (pi_fixed(bits - 130) + offset)


P14 = modp(2048, 124476)
P16 = modp(4096, 240904)
assert format(P14, 'x').startswith('ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd1')
assert format(P16, 'x').endswith('ffffffffffffffff')


def u32(n):
    return n.to_bytes(4, 'big')


def string(b):
    return u32(len(b)) + b


def magnitude(n):
    return n.to_bytes((n.bit_length() + 7) // 8, 'big')


def mpint(n):
    m = magnitude(n)
    if m and m[0] & 0x80:
        m = b'\0' + m
    return string(m)


def kexinit(cookie_byte, kex, hostkey, cipher, mac):
    names = [kex, hostkey, cipher, cipher, mac, mac, 'none', 'none', '', '']
    return bytes([20]) + bytes([cookie_byte]) * 16 + b''.join(string(n.encode()) for n in names) + b'\0' + u32(0)


# An ssh-ed25519 host key blob: the public key of RFC 8032 section 7.1 test 1.
HOST_KEY = string(b'ssh-ed25519') + string(bytes.fromhex(
    'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a'))
V_C = b'SSH-2.0-Pelorin_test'
V_S = b'SSH-2.0-OpenSSH_9.2p1 Debian-2'


def derive(hashname, k_mpint, h, letter, session_id, length):
    digest = lambda data: hashlib.new(hashname, data).digest()
    key = digest(k_mpint + h + letter.encode() + session_id)
    while len(key) < length:
        key += digest(k_mpint + h + key)
    return key[:length]


def record(title, method, hashname, fields, exchange, k, session_id, lengths):
    i_c = kexinit(0x11, method, 'ssh-ed25519', 'aes256-ctr', 'hmac-sha2-256')
    i_s = kexinit(0x22, method, 'ssh-ed25519', 'aes256-ctr', 'hmac-sha2-256')
    k_mpint = mpint(k)
    h = hashlib.new(hashname, string(V_C) + string(V_S) + string(i_c) + string(i_s) + string(HOST_KEY) +
                    exchange + k_mpint).digest()
    sid = h if session_id is None else session_id
    out = [f'# {title}', f'method = {method}', f'hash = {hashname}',
           f'V_C = "{V_C.decode()}"', f'V_S = "{V_S.decode()}"', f'I_C = {i_c.hex()}', f'I_S = {i_s.hex()}',
           f'K_S = {HOST_KEY.hex()}']
    out += [f'{name} = {value}' for name, value in fields]
    out += [f'K = {k_mpint.hex()}', f'session_id = {sid.hex()}', f'H = {h.hex()}']
    for letter, length in zip('ABCDEF', lengths):
        out.append(f'{letter} = {derive(hashname, k_mpint, h, letter, sid, length).hex()}')
    return out, h


def dh(title, method, hashname, p, x, y, session_id, lengths):
    e, f = pow(2, x, p), pow(2, y, p)
    k = pow(f, x, p)
    assert k == pow(e, y, p)
    fields = [('group_bits', str(p.bit_length())), ('x', magnitude(x).hex()), ('e', magnitude(e).hex()),
              ('f', magnitude(f).hex())]
    return record(title, method, hashname, fields, mpint(e) + mpint(f), k, session_id, lengths)


def main():
    x = int.from_bytes(hashlib.sha512(b'client exponent').digest()[:32], 'big')
    y = int.from_bytes(hashlib.sha512(b'server exponent').digest()[:32], 'big')
    print('# SSH exchange hash H and session keys A-F (RFC 4253 sections 7.2 and 8; RFC 8731).')
    print('# Written by kex_derivation.py beside this file, from hashlib alone; do not edit by hand.')
    print('# Strings are quoted text or hex contents (I_C, I_S: whole KEXINIT payloads; K_S: the host key')
    print('# blob), e, f, x magnitudes, K its mpint field with the length; Q_C, Q_S the curve25519 public')
    print('# values. A record whose session_id differs from H is a repeated exchange. A-F have the')
    print('# lengths the test derives, longer than one digest where that exercises the extension.')
    blocks = []
    block, h1 = dh('diffie-hellman-group14-sha1, first exchange', 'diffie-hellman-group14-sha1', 'sha1',
                   P14, x, y, None, (16, 16, 32, 32, 20, 20))
    blocks.append(block)
    block, _ = dh('diffie-hellman-group14-sha256, first exchange', 'diffie-hellman-group14-sha256', 'sha256',
                  P14, x, y, None, (16, 16, 32, 32, 64, 64))
    blocks.append(block)
    block, _ = dh('diffie-hellman-group16-sha512, first exchange', 'diffie-hellman-group16-sha512', 'sha512',
                  P16, x, y, None, (16, 16, 32, 32, 128, 128))
    blocks.append(block)
    # RFC 7748 section 6.1: Alice's and Bob's public keys and their shared secret; K is the
    # secret read as an unsigned big-endian number (RFC 8731 section 3.1).
    q_c = bytes.fromhex('8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a')
    q_s = bytes.fromhex('de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f')
    shared = bytes.fromhex('4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742')
    block, _ = record('curve25519-sha256, a repeated exchange (session_id from the first record)',
                      'curve25519-sha256', 'sha256', [('Q_C', q_c.hex()), ('Q_S', q_s.hex())],
                      string(q_c) + string(q_s), int.from_bytes(shared, 'big'), h1, (16, 16, 32, 32, 32, 32))
    blocks.append(block)
    for b in blocks:
        print()
        print('\n'.join(b))


main()
