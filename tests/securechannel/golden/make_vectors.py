#!/usr/bin/python3
"""Golden handshake vectors for the secure channel, computed independently of
our C++ code with the `cryptography` package (Debian: python3-cryptography).

Run:  /usr/bin/python3 make_vectors.py > vectors.json

The labels below are written out again on purpose: if the C++ header changes,
the golden test fails, because the companion app has to change with it.
"""
import hashlib
import json
import struct

from cryptography.hazmat.primitives import hashes, hmac, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

TRANSCRIPT_LABEL = b"Sundervale secure transcript 1"
PAIRING_INFO_SUFFIX = b"/pairing-key/v1"
USB_TRUST_SALT = b"Sundervale USB-trust salt v01"
MAC_TO_DEVICE = b"Sundervale session mac-to-device v1"
DEVICE_TO_MAC = b"Sundervale session device-to-mac v1"
MAC_PROOF = b"macPrf"
DEVICE_PROOF = b"devPrf"
assert [len(x) for x in (TRANSCRIPT_LABEL, PAIRING_INFO_SUFFIX, USB_TRUST_SALT, MAC_TO_DEVICE,
                         DEVICE_TO_MAC, MAC_PROOF, DEVICE_PROOF)] == [30, 15, 29, 35, 35, 6, 6]


def seed(name):
    return hashlib.sha256(b"sundervale golden " + name.encode()).digest()


def raw_public(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def mac(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def field(b):
    return struct.pack(">I", len(b)) + b


def transcript(server_pub, client_pub, server_nonce, client_nonce, transport):
    return (TRANSCRIPT_LABEL + field(server_pub) + field(client_pub) + field(server_nonce)
            + field(client_nonce) + field(transport.encode()))


def seal(key, kind, sequence, message):
    header = bytes([1, kind]) + struct.pack(">Q", sequence)
    nonce = b"\0\0\0\0" + struct.pack(">Q", sequence)
    return header + ChaCha20Poly1305(key).encrypt(nonce, message, header)


mac_key = X25519PrivateKey.from_private_bytes(seed("mac identity"))
device_key = X25519PrivateKey.from_private_bytes(seed("device identity"))
mac_pub, device_pub = raw_public(mac_key), raw_public(device_key)
server_nonce, client_nonce = seed("server nonce"), seed("client nonce")
shared = mac_key.exchange(device_key.public_key())
assert shared == device_key.exchange(mac_key.public_key())

cases = []
for transport, typed, salt in (("usb", None, USB_TRUST_SALT),
                               ("wifi", "\u0663\u0664 \u0665-\u0666\u0667 \u0668", None)):
    t = transcript(device_pub, mac_pub, server_nonce, client_nonce, transport)
    code = None
    if typed is not None:
        code = "".join(c for c in typed if c.isdigit())
        salt = code.encode("utf-8")
    pairing = hkdf(shared, salt, t + PAIRING_INFO_SUFFIX)
    m2d, d2m = hkdf(pairing, t, MAC_TO_DEVICE), hkdf(pairing, t, DEVICE_TO_MAC)
    frames = [
        {"direction": "macToDevice", "kind": 2, "sequence": 0, "message": b'{"type":"ping"}'},
        {"direction": "macToDevice", "kind": 1, "sequence": 1, "message": b""},
        {"direction": "deviceToMac", "kind": 2, "sequence": 0, "message": b'{"type":"hello","width":2388}'},
    ]
    for f in frames:
        key = m2d if f["direction"] == "macToDevice" else d2m
        f["frame"] = seal(key, f["kind"], f["sequence"], f["message"]).hex()
        f["message"] = f["message"].hex()
    case = {
        "transport": transport,
        "transcript": t.hex(),
        "pairingSalt": salt.hex(),
        "pairingKey": pairing.hex(),
        "macProof": mac(pairing, t + MAC_PROOF).hex(),
        "deviceProof": mac(pairing, t + DEVICE_PROOF).hex(),
        "macToDevice": m2d.hex(),
        "deviceToMac": d2m.hex(),
        "frames": frames,
    }
    if typed is not None:
        case["typedCode"] = typed
        case["code"] = code
    cases.append(case)

print(json.dumps({
    "macPrivateKey": seed("mac identity").hex(),
    "macPublicKey": mac_pub.hex(),
    "devicePrivateKey": seed("device identity").hex(),
    "devicePublicKey": device_pub.hex(),
    "sharedSecret": shared.hex(),
    "serverNonce": server_nonce.hex(),
    "clientNonce": client_nonce.hex(),
    "cases": cases,
}, indent=2, ensure_ascii=False))
