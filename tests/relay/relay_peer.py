#!/usr/bin/python3
"""A relay for the client's tests, on the python3-websockets server.

It listens on 127.0.0.1, reports what happens as JSON lines on standard output and does what
the test asks in JSON lines on standard input:

  events:   {"event": "listening", "port"}  {"event": "open", "conn", "path", "headers"}
            {"event": "message", "conn", "text", "binary"[, "signature_ok"]}
            {"event": "closed", "conn", "code"}
  commands: {"op": "send", "conn", "text"[, "binary": true]}
            {"op": "send_padded", "conn", "size"}     one message of exactly `size` bytes
            {"op": "challenge", "conn", "nonce"}      an auth that follows is checked against it
            {"op": "close", "conn", "code"[, "reason"]}
            {"op": "half", "conn"}                    half a frame, then the connection drops
            {"op": "exit"}

Options: --public-key KEY (base64url Ed25519) to check auth signatures, --tls-dir DIR to serve
wss with a certificate for 127.0.0.1 from a fresh authority written to DIR/ca.pem.
"""

import argparse
import asyncio
import base64
import datetime
import json
import os
import ssl
import sys
import threading

import websockets
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.x509.oid import NameOID
import ipaddress


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def make_certificates(folder):
    now = datetime.datetime.utcnow()
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "test authority")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                         critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "relay")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(pem))
    with open(os.path.join(folder, "relay.pem"), "wb") as f:
        f.write(cert.public_bytes(pem))
        f.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "relay.pem"))
    return context


class Relay:
    def __init__(self, public_key):
        self.public_key = Ed25519PublicKey.from_public_bytes(b64url(public_key)) if public_key else None
        self.conns = {}
        self.nonces = {}
        self.next_id = 0

    async def handler(self, ws, path=None):
        self.next_id += 1
        conn = self.next_id
        self.conns[conn] = ws
        emit(event="open", conn=conn, path=ws.path,
             headers=[[k, v] for k, v in ws.request_headers.raw_items()])
        try:
            async for message in ws:
                binary = isinstance(message, bytes)
                text = message.decode("utf-8", "replace") if binary else message
                event = dict(event="message", conn=conn, text=text, binary=binary)
                self.check_auth(conn, text, event)
                emit(**event)
        except websockets.ConnectionClosed:
            pass
        emit(event="closed", conn=conn, code=ws.close_code)

    def check_auth(self, conn, text, event):
        try:
            message = json.loads(text)
        except ValueError:
            return
        if not isinstance(message, dict) or message.get("type") != "auth":
            return
        ok = False
        if self.public_key and conn in self.nonces:
            try:
                self.public_key.verify(b64url(message.get("signature", "")),
                                       self.nonces[conn].encode())
                ok = True
            except (InvalidSignature, ValueError):
                ok = False
        event["signature_ok"] = ok

    async def command(self, cmd):
        op = cmd["op"]
        if op == "exit":
            asyncio.get_running_loop().stop()
            return
        ws = self.conns[cmd["conn"]]
        if op == "send":
            data = cmd["text"].encode() if cmd.get("binary") else cmd["text"]
            await ws.send(data)
        elif op == "send_padded":
            head = '{"type":"padding","x":"'
            await ws.send(head + "a" * (cmd["size"] - len(head) - 2) + '"}')
        elif op == "challenge":
            self.nonces[cmd["conn"]] = cmd["nonce"]
            await ws.send(json.dumps({"type": "challenge", "nonce": cmd["nonce"]}))
        elif op == "close":
            await ws.close(cmd["code"], cmd.get("reason", ""))
        elif op == "half":
            ws.transport.write(bytes([0x81, 0x7E, 0x10, 0x00]) + b'{"type":"ca')
            ws.transport.abort()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--public-key")
    parser.add_argument("--tls-dir")
    args = parser.parse_args()
    relay = Relay(args.public_key)
    context = make_certificates(args.tls_dir) if args.tls_dir else None
    loop = asyncio.get_running_loop()
    server = await websockets.serve(relay.handler, "127.0.0.1", 0, ssl=context, max_size=None,
                                    ping_interval=None, compression=None)
    emit(event="listening", port=server.sockets[0].getsockname()[1])

    commands = asyncio.Queue()

    def read_commands():
        for line in sys.stdin:
            if line.strip():
                loop.call_soon_threadsafe(commands.put_nowait, json.loads(line))
        loop.call_soon_threadsafe(commands.put_nowait, {"op": "exit"})

    threading.Thread(target=read_commands, daemon=True).start()
    while True:  # one command after another, in the order given
        try:
            await relay.command(await commands.get())
        except websockets.ConnectionClosed:
            pass  # the "closed" event tells the test


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except RuntimeError:
        pass  # the loop was stopped on request
