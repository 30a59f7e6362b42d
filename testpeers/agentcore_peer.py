#!/usr/bin/env python3
"""The agent core's local service, as far as the installer's client meets it.

Two listeners:
  the pipe      a Unix stream socket (--pipe-socket, the stand-in's socket of
                the pipe "\\\\.\\pipe\\zirnel.sock"). Each connection is read up
                to the end of one HTTP request head and answered by the
                current pipe scenario (below). Under Wine the pipe's server is
                a thread of the test instead, which plays the same scenario
                fetched from /peer/pipe-steps; without --pipe-socket there is
                no pipe listener here.
  HTTP          on 127.0.0.1, port picked by the kernel: the agent core's
                HTTP interface (its "location"). Every request outside /peer/
                is recorded and answered 200 with {"method", "path"}; paths
                under a prefix named by /peer/ntlm need NTLM (NTLMv2, checked
                against --user/--domain/--password), anonymous refused.

Prints "READY http=<port>" when it serves; ends when its standard input
closes or on SIGTERM.

Pipe scenarios (the reply to "GET /api/agent/v1/status"):
  ok               200, Content-Length, {"location": "http://127.0.0.1:<port>"}
  fragments        the same reply in four fragments, 150 ms apart
  chunked          the same body chunked, with a trailer line
  no_reason        status line "HTTP/1.1 200 " (no reason phrase)
  error_status     503 with a short JSON body
  location_missing {"state": "running"}
  location_number  {"location": 8080}
  location_remote  {"location": "http://192.0.2.10:<port>"} (not this machine)
  not_json         200 with a body that is no JSON
  garbage          a header name with a space, then a body with a token
  silence          nothing is sent; the connection stays open
  early_close      half of the status line, then the connection closes
  to_close         HTTP/1.0, no Content-Length: the location body, then the
                   connection closes (the body ends with the stream)
  cut_body         Content-Length 100 with 10 bytes, then the connection closes
  long_header      a header line of 9,000 bytes
  trickle          the reply one byte every 200 ms, never whole within 2 s
  busy             every instance is busy: nothing is accepted
Controls (HTTP, this listener):
  POST /peer/pipe?scenario=<name>      the scenario of later pipe connections
  GET  /peer/pipe-steps?scenario=<name> the scenario as lines:
                                         "send <delay ms> <hex bytes>", "close",
                                         "silence" or "busy"
  GET  /peer/pipe-requests             the pipe requests received, as records
  GET  /peer/requests                  the HTTP requests received, as records
  POST /peer/ntlm?prefix=<p>           paths starting with <p> need NTLM
  GET  /peer/ntlm-names                the domain and user names of every
                                         NTLM type-3 message received, one
                                         "<domain>\\<user>" a line, accepted or
                                         not (a client's SSPI names the
                                         logged-on user even where the peer
                                         cannot know its password)
  POST /peer/reset                     forgets the records and the prefixes
                                       (and releases the held requests)
  POST /peer/fault?path=&status=&body=&count=
                                       the next <count> requests under <path>
                                       get that reply; status 0: none at all,
                                       the connection held silent
  POST /peer/release                   the held connections end, unanswered
The tenant settings and local encryption under /api/mms: agentcore_mms.py.
A record is "REQUEST <method> <target> <body length> <auth>\\n", the header
lines as received, an empty line, then the body and "\\n"; <auth> is "-" or
"ntlm:<domain>\\<user>". A pipe record has method "PIPE", target "-" and the
raw bytes received as its body.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentcore_agent_api  # noqa: E402
import agentcore_identity  # noqa: E402
import agentcore_mms  # noqa: E402

IDENTITY = agentcore_identity.Identity()
MMS = agentcore_mms.Mms()

LOCK = threading.Lock()
STATE = {
    "scenario": "ok",
    "pipe_records": [],
    "http_records": [],
    "ntlm_prefixes": [],
    "ntlm_names": [],
    # Scripted replies: [path prefix, status, body, remaining count];
    # status 0 says nothing and holds the connection (see HOLD_SECONDS).
    "faults": [],
}
# A held request's connection ends without a reply when /peer/release (or
# /peer/reset) is asked, or at the latest after this long.
HOLD_SECONDS = 600
HELD = []  # the events the held requests wait on
ACCOUNT = {"user": "", "domain": "", "password": ""}
HTTP_PORT = [0]
AGENT = agentcore_agent_api.AgentApi(IDENTITY, ACCOUNT)
# The port the pipe reports once the agent core moved (see relocate).
LOCATION_PORT = [0]


# --- MD4 (RFC 1320): hashlib has none under OpenSSL 3 ---------------------

def _rotl(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def md4(data):
    message = bytearray(data)
    length = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    message.append(0x80)
    while len(message) % 64 != 56:
        message.append(0)
    message += struct.pack("<Q", length)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", bytes(message[offset:offset + 64]))
        aa, bb, cc, dd = a, b, c, d

        def f(x_, y, z):
            return (x_ & y) | (~x_ & z)

        def g(x_, y, z):
            return (x_ & y) | (x_ & z) | (y & z)

        def h(x_, y, z):
            return x_ ^ y ^ z

        for i in range(16):
            k = i
            s = [3, 7, 11, 19][i % 4]
            if i % 4 == 0:
                a = _rotl(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1:
                d = _rotl(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2:
                c = _rotl(c + f(d, a, b) + x[k], s)
            else:
                b = _rotl(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k = (i % 4) * 4 + i // 4
            s = [3, 5, 9, 13][i % 4]
            if i % 4 == 0:
                a = _rotl(a + g(b, c, d) + x[k] + 0x5A827999, s)
            elif i % 4 == 1:
                d = _rotl(d + g(a, b, c) + x[k] + 0x5A827999, s)
            elif i % 4 == 2:
                c = _rotl(c + g(d, a, b) + x[k] + 0x5A827999, s)
            else:
                b = _rotl(b + g(c, d, a) + x[k] + 0x5A827999, s)
        order = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]
        for i in range(16):
            k = order[i]
            s = [3, 9, 11, 15][i % 4]
            if i % 4 == 0:
                a = _rotl(a + h(b, c, d) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 1:
                d = _rotl(d + h(a, b, c) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 2:
                c = _rotl(c + h(d, a, b) + x[k] + 0x6ED9EBA1, s)
            else:
                b = _rotl(b + h(c, d, a) + x[k] + 0x6ED9EBA1, s)
        a = (a + aa) & 0xFFFFFFFF
        b = (b + bb) & 0xFFFFFFFF
        c = (c + cc) & 0xFFFFFFFF
        d = (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


# --- NTLM, server side (NTLMv2 responses only) ---------------------------

NTLM_SIGNATURE = b"NTLMSSP\x00"


def _field(message, offset):
    length, _, start = struct.unpack("<HHI", message[offset:offset + 8])
    if start + length > len(message):
        raise ValueError("field beyond the message")
    return message[start:start + length]


def ntlm_challenge_message(challenge):
    # NEGOTIATE_UNICODE | REQUEST_TARGET | NTLM | ALWAYS_SIGN | EXTENDED_SESSIONSECURITY
    # | TARGET_INFO | 128 | 56
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    target = "PEER".encode("utf-16-le")
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    header_size = 48
    return (NTLM_SIGNATURE + struct.pack("<I", 2)
            + struct.pack("<HHI", len(target), len(target), header_size)
            + struct.pack("<I", flags) + challenge + b"\x00" * 8
            + struct.pack("<HHI", len(info), len(info), header_size + len(target))
            + target + info)


def ntlm_names(message):
    """(domain, user) as a type-3 message names them."""
    return (_field(message, 28).decode("utf-16-le", "replace"),
            _field(message, 36).decode("utf-16-le", "replace"))


def ntlm_check_authenticate(message, challenge):
    """(domain, user) when the NTLMv2 response proves the account's
    password; None for an anonymous or wrong answer."""
    if message[:8] != NTLM_SIGNATURE or struct.unpack("<I", message[8:12])[0] != 3:
        return None
    nt_response = _field(message, 20)
    domain, user = ntlm_names(message)
    if not user or len(nt_response) <= 24:
        return None  # anonymous, or an NTLMv1 answer that proves nothing here
    if user.lower() != ACCOUNT["user"].lower() or domain.lower() != ACCOUNT["domain"].lower():
        return None
    nt_hash = md4(ACCOUNT["password"].encode("utf-16-le"))
    v2_hash = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    proof, blob = nt_response[:16], nt_response[16:]
    expected = hmac.new(v2_hash, challenge + blob, hashlib.md5).digest()
    if not hmac.compare_digest(proof, expected):
        return None
    return domain, user


# --- pipe scenarios -----------------------------------------------------

def _reply(status_line, body, headers=None):
    head = status_line + "\r\n"
    for name, value in (headers or [("Content-Type", "application/json")]):
        head += "%s: %s\r\n" % (name, value)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def pipe_steps(name):
    """The scenario as a list of ("send", delay_ms, bytes) | ("close",) |
    ("silence",) | ("busy",)."""
    port = LOCATION_PORT[0] or HTTP_PORT[0]
    location = json.dumps({"location": "http://127.0.0.1:%d" % port}).encode()
    ok = _reply("HTTP/1.1 200 OK", location)
    if name == "ok":
        return [("send", 0, ok)]
    if name == "fragments":
        head_end = ok.index(b"\r\n\r\n") + 4
        cut = head_end + 5
        return [("send", 0, ok[:20]), ("send", 150, ok[20:head_end]), ("send", 150, ok[head_end:cut]),
                ("send", 150, ok[cut:])]
    if name == "chunked":
        first, second = location[:10], location[10:]
        text = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                + b"%x\r\n" % len(first) + first + b"\r\n" + b"%x\r\n" % len(second) + second + b"\r\n"
                + b"0\r\nExpires: 0\r\n\r\n")
        return [("send", 0, text)]
    if name == "no_reason":
        return [("send", 0, _reply("HTTP/1.1 200 ", location))]
    if name == "error_status":
        return [("send", 0, _reply("HTTP/1.1 503 Service Unavailable", b'{"error": "starting"}'))]
    if name == "location_missing":
        return [("send", 0, _reply("HTTP/1.1 200 OK", b'{"state": "running"}'))]
    if name == "location_number":
        return [("send", 0, _reply("HTTP/1.1 200 OK", b'{"location": 8080}'))]
    if name == "location_remote":
        body = json.dumps({"location": "http://192.0.2.10:%d" % port}).encode()
        return [("send", 0, _reply("HTTP/1.1 200 OK", body))]
    if name == "not_json":
        return [("send", 0, _reply("HTTP/1.1 200 OK", b"<html>starting</html>", [("Content-Type", "text/html")]))]
    if name == "garbage":
        return [("send", 0, b'HTTP/1.1 200 OK\r\nBad Header: 1\r\nContent-Length: 18\r\n\r\n{"token": "t0k3n"}')]
    if name == "silence":
        return [("silence",)]
    if name == "early_close":
        return [("send", 0, b"HTTP/1.1 2"), ("close",)]
    if name == "to_close":
        return [("send", 0, b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + location), ("close",)]
    if name == "cut_body":
        return [("send", 0, b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"), ("close",)]
    if name == "long_header":
        return [("send", 0, _reply("HTTP/1.1 200 OK", location, [("X-Long", "x" * 9000)]))]
    if name == "trickle":
        return [("send", 200, ok[i:i + 1]) for i in range(len(ok))]
    if name == "busy":
        return [("busy",)]
    raise KeyError(name)


def steps_text(steps):
    lines = []
    for step in steps:
        if step[0] == "send":
            lines.append("send %d %s" % (step[1], step[2].hex()))
        else:
            lines.append(step[0])
    return "".join(line + "\n" for line in lines)


def record(kind, method, target, headers, body, auth="-"):
    text = b"REQUEST %s %s %d %s\n" % (method.encode(), target.encode(), len(body), auth.encode())
    for name, value in headers:
        text += ("%s: %s\n" % (name, value)).encode("utf-8", "replace")
    text += b"\n" + body + b"\n"
    with LOCK:
        STATE[kind].append(text)


class PipeListener:
    """The pipe's server: a Unix stream socket at the stand-in's path."""

    def __init__(self, path):
        self.path = path
        self.listener = None
        self.filler = None
        self.busy = False
        self._open(busy=False)
        threading.Thread(target=self._serve, daemon=True).start()

    def _open(self, busy):
        if self.listener is not None:
            self.listener.close()
        if self.filler is not None:
            self.filler.close()
            self.filler = None
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        # Busy: a backlog of one, taken by a connection of our own that is
        # never accepted, so a client's connect finds no room.
        listener.listen(0 if busy else 16)
        if busy:
            self.filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.filler.connect(self.path)
        self.listener = listener
        self.busy = busy

    def set_busy(self, busy):
        with LOCK:
            if busy != self.busy:
                self._open(busy)

    def _serve(self):
        while True:
            with LOCK:
                listener, busy = self.listener, self.busy
            if busy:
                time.sleep(0.05)
                continue
            listener.settimeout(0.1)
            try:
                connection, _ = listener.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with LOCK:
            scenario = STATE["scenario"]
        received = b""
        connection.settimeout(10)
        try:
            while b"\r\n\r\n" not in received:
                data = connection.recv(4096)
                if not data:
                    break
                received += data
        except OSError:
            pass
        record("pipe_records", "PIPE", "-", [], received)
        try:
            for step in pipe_steps(scenario):
                if step[0] == "send":
                    time.sleep(step[1] / 1000.0)
                    connection.sendall(step[2])
                elif step[0] == "close":
                    connection.close()
                    return
                elif step[0] == "silence":
                    break
            # Held open until the client is done with it (bounded).
            connection.settimeout(30)
            while connection.recv(4096):
                pass
        except OSError:
            pass
        finally:
            connection.close()


PIPE = [None]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply's head and body leave in two writes: without this the body
    # waits for the client's delayed acknowledgement (some 40 ms a request).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _send(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _control(self, url):
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/peer/pipe":
            name = query.get("scenario", [""])[0]
            try:
                steps = pipe_steps(name)
            except KeyError:
                return self._send(400, b"unknown scenario", "text/plain")
            with LOCK:
                STATE["scenario"] = name
            if PIPE[0] is not None:
                PIPE[0].set_busy(steps[0][0] == "busy")
            return self._send(200, b"ok", "text/plain")
        if url.path == "/peer/pipe-steps":
            try:
                steps = pipe_steps(query.get("scenario", [""])[0])
            except KeyError:
                return self._send(400, b"unknown scenario", "text/plain")
            return self._send(200, steps_text(steps).encode(), "text/plain")
        if url.path in ("/peer/pipe-requests", "/peer/requests"):
            kind = "pipe_records" if url.path == "/peer/pipe-requests" else "http_records"
            with LOCK:
                body = b"".join(STATE[kind])
            return self._send(200, body, "application/octet-stream")
        if url.path == "/peer/ntlm-names":
            with LOCK:
                body = "".join(n + "\n" for n in STATE["ntlm_names"]).encode("utf-8")
            return self._send(200, body, "text/plain")
        if url.path == "/peer/ntlm":
            with LOCK:
                STATE["ntlm_prefixes"].extend(query.get("prefix", []))
            return self._send(200, b"ok", "text/plain")
        if url.path == "/peer/reset":
            with LOCK:
                STATE["pipe_records"].clear()
                STATE["http_records"].clear()
                STATE["ntlm_prefixes"].clear()
                STATE["ntlm_names"].clear()
                STATE["faults"].clear()
            release_held()
            IDENTITY.reset()
            AGENT.reset()
            MMS.reset()
            return self._send(200, b"ok", "text/plain")
        if url.path == "/peer/identity":
            IDENTITY.enable(query.get("shared", [""])[0], query.get("keys", [""])[0])
            return self._send(200, b"ok", "text/plain")
        mms = MMS.control(url.path, query)
        if mms is not None:
            return self._send(mms[0], mms[1], "text/plain")
        if url.path == "/peer/assertions":
            with IDENTITY.lock:
                body = "".join(a + "\n" for a in IDENTITY.assertions).encode()
            return self._send(200, body, "text/plain")
        if url.path == "/peer/fault":
            try:
                fault = [query["path"][0], int(query["status"][0]), query.get("body", [""])[0].encode(),
                         int(query.get("count", ["1"])[0])]
            except (KeyError, ValueError):
                return self._send(400, b"path and status needed", "text/plain")
            with LOCK:
                STATE["faults"].append(fault)
            return self._send(200, b"ok", "text/plain")
        if url.path == "/peer/release":
            release_held()
            return self._send(200, b"ok", "text/plain")
        if self._agent_control(url, query):
            return None
        return self._send(404, b"no such control", "text/plain")

    def _agent_control(self, url, query):
        """The controls of the agent interface and the moves of the agent
        core; False for another path."""
        if url.path == "/peer/agent":
            AGENT.enable(query.get("temp", [""])[0], query.get("server_token", [""])[0])
            self._send(200, b"ok", "text/plain")
        elif url.path == "/peer/agent-state":
            self._send(200, json.dumps(AGENT.state()).encode())
        elif url.path == "/peer/shared-keys":
            private_pem, public_pem = agentcore_agent_api.make_shared_pair(IDENTITY)
            self._send(200, (private_pem + public_pem).encode(), "text/plain")
        elif url.path == "/peer/revoke-tokens":
            agentcore_agent_api.revoke_tokens(IDENTITY)
            self._send(200, b"ok", "text/plain")
        elif url.path == "/peer/forget-clients":
            agentcore_agent_api.forget_clients(IDENTITY)
            self._send(200, b"ok", "text/plain")
        elif url.path == "/peer/refuse-exchanges":
            agentcore_agent_api.refuse_exchanges(IDENTITY)
            self._send(200, b"ok", "text/plain")
        elif url.path == "/peer/relocate":
            self._send(200, b"%d" % relocate(), "text/plain")
        else:
            return False
        return True

    def _ntlm(self):
        """The authenticated "ntlm:<domain>\\<user>", or None after this
        method has answered (a challenge or a refusal)."""
        header = self.headers.get("Authorization", "")
        if not header.startswith("NTLM "):
            self._send(401, b'{"error": "authentication required"}', headers=[("WWW-Authenticate", "NTLM")])
            return None
        try:
            message = base64.b64decode(header[5:])
            kind = struct.unpack("<I", message[8:12])[0] if message[:8] == NTLM_SIGNATURE else 0
            if kind == 1:
                self.server_challenge = os.urandom(8)
                self.connection_challenge = self.server_challenge
                challenge = base64.b64encode(ntlm_challenge_message(self.server_challenge)).decode()
                self._send(401, b"", headers=[("WWW-Authenticate", "NTLM " + challenge)])
                return None
            if kind == 3:
                with LOCK:
                    STATE["ntlm_names"].append("%s\\%s" % ntlm_names(message))
            challenge = getattr(self, "connection_challenge", None)
            who = ntlm_check_authenticate(message, challenge) if kind == 3 and challenge else None
        except (ValueError, struct.error):
            who = None
        if who is None:
            record("http_records", self.command, self.path, list(self.headers.items()), self._body(), "refused")
            self._send(401, b'{"error": "access denied"}')
            self.close_connection = True
            return None
        return "ntlm:%s\\%s" % who

    def _serve(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/peer/"):
            self._body()
            return self._control(url)
        with LOCK:
            prefixes = list(STATE["ntlm_prefixes"])
        auth = "-"
        if any(url.path.startswith(p) for p in prefixes):
            auth = self._ntlm()
            if auth is None:
                return
        body = self._body()
        if url.path == "/idp/clients" and IDENTITY.enabled and auth == "-":
            auth = self._client_proof()
            if auth is None:
                return
        record("http_records", self.command, self.path, list(self.headers.items()), body, auth)
        if self._scripted_fault(url.path):
            return
        if IDENTITY.enabled and url.path.startswith("/idp/"):
            return self._identity(url, body)
        if AGENT.enabled and url.path.startswith(agentcore_agent_api.PREFIX + "/"):
            status, reply = AGENT.handle(self.command, self.path, self.headers, body)
            return self._send(status, reply)
        if url.path.startswith(agentcore_mms.PREFIX):
            status, reply = MMS.serve(self.command, url.path, body)
            return self._send(status, reply)
        self._send(200, json.dumps({"method": self.command, "path": url.path}).encode())

    def _scripted_fault(self, path):
        with LOCK:
            for fault in STATE["faults"]:
                if path.startswith(fault[0]) and fault[3] > 0:
                    fault[3] -= 1
                    status, body = fault[1], fault[2]
                    break
            else:
                return False
        if status == 0:
            # What a hung agent core does: it took the request and says
            # nothing; the connection ends unanswered.
            held = threading.Event()
            with LOCK:
                HELD.append(held)
            held.wait(HOLD_SECONDS)
            self.close_connection = True
            return True
        self._send(status, body)
        return True

    def _client_proof(self):
        """How the caller of /idp/clients proved its right ("basic:<user>",
        "bearer", "pki:<unit>", an NTLM name), or None once refused."""
        header = self.headers.get("Authorization", "")
        if header.startswith("NTLM "):
            return self._ntlm()
        who = None
        if header.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(header[6:]).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                user, password = "", None
            if user == ACCOUNT["user"] and password == ACCOUNT["password"] and user:
                who = "basic:" + user
        elif header.startswith("Bearer pki."):
            unit = IDENTITY.check_pki(header[len("Bearer pki."):])
            who = None if unit is None else "pki:" + unit
        elif header.startswith("Bearer "):
            who = "bearer" if IDENTITY.token_valid(header[7:]) else None
        if who is None:
            record("http_records", self.command, self.path, list(self.headers.items()), b"", "refused")
            self._send(401, b'{"code": "Unauthorized", "domain": "IDP"}',
                       headers=[("WWW-Authenticate", "NTLM"), ("WWW-Authenticate", 'Basic realm="idp"')])
            return None
        return who

    def _identity(self, url, body):
        if url.path == "/idp/clients" and self.command == "POST":
            return self._send(200, json.dumps(IDENTITY.register_client()).encode())
        if url.path == "/idp/token" and self.command == "POST":
            status, reply = IDENTITY.token_reply(agentcore_identity.parse_form(body))
            return self._send(status, json.dumps(reply).encode())
        if url.path == "/idp/keys" and self.command == "GET":
            return self._send(200, json.dumps(IDENTITY.keys()).encode())
        return self._send(404, b'{"code": "NotFound", "domain": "IDP"}')

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.open_connections = set()
        self.open_lock = threading.Lock()

    def process_request(self, request, client_address):
        with self.open_lock:
            self.open_connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self.open_lock:
            self.open_connections.discard(request)
        super().shutdown_request(request)

    def close_all(self):
        """Stops listening and ends every connection, so that a client's
        next request there is refused."""
        self.shutdown()
        self.server_close()
        with self.open_lock:
            connections = list(self.open_connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if os.environ.get("AGENTCORE_PEER_VERBOSE"):
            super().handle_error(request, client_address)


def release_held():
    """Ends the silence of every held request."""
    with LOCK:
        held = HELD[:]
        HELD.clear()
    for event in held:
        event.set()


MOVED = []  # the listener the agent core moved to, if it did


def relocate():
    """The agent core moves to a new port, which the pipe reports from now
    on; the port it moved away from (not the first one, which serves the
    controls) refuses connections. Returns the new port."""
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with LOCK:
        previous = MOVED[:]
        MOVED[:] = [server]
        LOCATION_PORT[0] = server.server_address[1]
    for old in previous:
        old.close_all()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pipe-socket", default=None)
    parser.add_argument("--user", default="")
    parser.add_argument("--domain", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    ACCOUNT.update(user=args.user, domain=args.domain, password=args.password)
    server = Server(("127.0.0.1", 0), Handler)
    HTTP_PORT[0] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.pipe_socket:
        PIPE[0] = PipeListener(args.pipe_socket)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write("READY http=%d\n" % HTTP_PORT[0])
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
