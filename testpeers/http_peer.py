#!/usr/bin/env python3
"""A loopback HTTP and HTTPS server for tests.

Listens on 127.0.0.1 only, on ports the kernel picks, and prints one line
"READY http=<port> https=<port> https_other=<port>" when it serves. It ends
when its standard input closes (so it never outlives the test that started
it) or on SIGTERM.

Routes (query parameters in brackets):
  /echo                 200; the body is the request as received: request
                        line, header lines, empty line, request body
  /bytes [n]            n bytes of the pattern byte(i) = i % 251, streamed
                        without holding them in memory; honours one
                        "Range: bytes=a-b" (206, or 416 when unsatisfiable)
  /status/<code> [body, h=Name:Value ...]
                        that status, the given headers and body
  /redirect/<code> [to] that status with "Location: <to>"
  /slow [delay, n]      headers at once, then after <delay> milliseconds
                        n pattern bytes
  /cut [n, announce]    announces 2n bytes (or <announce>), sends n, closes
                        the connection
  /auth [user, pass]    Basic authentication: 401 with a challenge unless the
                        Authorization header carries user:pass, else /echo
  /cookies [c ...]      one "Set-Cookie" line per c, body "cookies"
  /serve/<opts>/<name>  a download: <name> "pattern-<n>" is n pattern bytes,
                        any other name a file of the files folder (--files,
                        by default "files" beside --cert; 404 when missing).
                        HEAD and GET as a file server answers them, with one
                        "Range: bytes=a-b" answered by 206. <opts> is "-" or
                        a comma-separated list; unknown words are tags that
                        only make the path unique:
                          norange   ranges are ignored (200, whole body)
                          nolength  no Content-Length; the body ends when the
                                    connection closes
                          getnolength  as nolength for GET only (HEAD
                                    still announces the length)
                          enc       HEAD announces "Content-Encoding: x-peer"
                          cut<k>    the first k GETs of this path send half
                                    the body and close the connection
                          slow<ms>  the body starts after ms milliseconds
                          slowmsi<ms>  as slow<ms>, for names ending in
                                    ".msi" only (a package's download takes
                                    long while the rest comes at once)
                          redir     302 to the same path without "redir"
  /api/presentation/v1/branding-settings/<id>
                        a brand's settings as the management service answers
                        them: {"branding_info": {"color_scheme", "help_url"},
                        "branding_settings": [{"data": {"agent_name",
                        "logo"}}]}, the logo in base64. <id> (percent-decoded)
                        "42" a good brand; "a b/c" the same brand under an id
                        that must be percent-encoded; "43" an agent name that
                        tries to add to a command line; "44" an unknown
                        colour scheme; "45" an empty body; "46" status 500;
                        "47" no JSON; "48" JSON nested deeper than JSON
                        readers go; "49" no "branding_info"; "50" two
                        "branding_settings"; "51" a logo without its
                        padding; "52" a number as "help_url"; "53" no
                        "agent_name"; other ids 404. Brands with a real
                        PNG logo (LOGO_PIXELS, 4 x 2) and a help template:
                        "60" colour scheme "dark", the template
                        "https://help.example.invalid/[Version]/[Type]/
                        [Language]/[Version]/index.html#[Article ID]"; "61"
                        scheme "scheme_7" (white), a template without
                        "[Language]"; "help:<template>" like "60" with that
                        template. Logos at and past their limits (like "60"
                        otherwise): "62" a PNG header over a broken picture;
                        "63" 1025 x 1 pixels; "64" 1 MiB and one byte; "65"
                        exactly 1 MiB; "66" 1024 x 1024 pixels; "67" no logo
  /antitamper/<mode>/api/sendrith/v2/uninstall-password-protection/<request>
                        the local anti-tamper protection service: <request>
                        "status" (GET) answers {"passwordProtectionEnabled":
                        b}; "validate" (POST, "Content-Type:
                        application/json", the body exactly
                        {"passwordHash":"<hash>"} and a line feed, else 400)
                        answers {"result": b}, true when <hash> is the bcrypt
                        hash ("$2a$", cost 12) of the UTF-8 password
                        "Correct horse 1" with the 16 salt bytes
                        "Qm7rTz2LwX9pKd4N" ("salted" mode: "Zz9yXw8vUt7sRq6P").
                        <mode>: "on" protection with a password, "off" none,
                        "salted" like "on" with the other salt, "err" status
                        500 to both, "garbage" 200 without JSON, "deep" 200
                        with JSON nested deeper than JSON readers go,
                        "onthenerr" like "on" but 503 to "validate",
                        "number" {"passwordProtectionEnabled": 1} and
                        {"result": 1}, "null" null members, "missing" {},
                        "empty" 200 with no body, "forbidden" 403 with
                        {"error": "forbidden"}
  /cloud/<scenario>/... the cloud service's registration and account servers:
                        GET bc/.well-known/openid-configuration: the OAuth
                        metadata ("ok" JSON naming the device authorization
                        and token endpoints, "garbage" 200 without JSON,
                        other scenarios 404). The account server wants the
                        header "Origin" (else 400) and, but for
                        api/1/accounts, Basic "user@example.test" with
                        "Correct horse 1" (else 401 {"error": {"code": 0}};
                        scenario "twofactor" {"code": 1037}, "coded"
                        {"code": "E42", "message": "Locked"}, "badshape"
                        {"error": "text"}):
                        GET api/1/accounts?login= {"server_url": <this
                        scenario's address, "http://" for "plain">}, GET
                        api/2/users/me, GET
                        api/2/users/<id>/access_policies, POST
                        api/1/users/self/hosts, GET
                        api/1/groups/self/backupconsole. Scenarios: "admin"
                        (company_admin), "user" (backup_user, every host
                        reachable), "userdown" (backup_user; hosts "web",
                        "backup_server", "Web", "storage" on a closed port,
                        "mail" with port 70000, "index" reachable),
                        "readonly" (a role outside the allowed ones),
                        "consolehttp" and "consolecaps" (backup_user;
                        the console at "http://" and "HTTPS://"),
                        "nopersonal" (no personal tenant), "deep" (JSON
                        nested 5000 deep), "bigport" (backup_user; one host
                        "web" with port 5000000000), "status<code>"
                        (every account request answers that status)
                        Scenarios "flow[-word...]" (see flow_options)
                        are the registration server's device flow (RFC
                        8628): their metadata, POST bc/device/code
                        (client_id, scope, display_name) and POST bc/token
                        (grant_type, device_code, client_id), form bodies.
                        A code is "authorization_pending" until a test
                        decides it; a poll sooner than the interval owed
                        gets "slow_down" (5 s more owed from then on); past
                        expires_in "expired_token". Test controls: POST
                        bc/test/decide (user_code, verdict "approve",
                        "deny", "invalid" (invalid_request), "garbage200",
                        "garbage400" or another error text, after = the
                        pending answers first, slowdown = that many polls
                        answered "slow_down" first) and GET
                        bc/test/device?user_code= (what the client sent,
                        the gaps between its polls in seconds, the answers)
                        Scenarios "direct[-word...]" are the cloud
                        service as the direct cloud client meets it:
                        account lookup, token grants, agent registration,
                        confirmation and removal, reachability (see
                        DirectCloudStore and direct_options)
  /count [path]         "<HEADs> <GETs>" received so far for that path (every
                        route but /count is counted)
Anything else gives 404.

With HTTP_PEER_DIRECT_PORT=<port> in its environment the peer also serves
HTTPS (the "localhost" certificate) on that fixed port of 127.0.0.1, with
the direct-cloud scenario "direct-onprem" at the top of its paths.

CONNECT on the plain HTTP port, whatever host it names, opens a tunnel to
this peer's own HTTPS port: a test can reach the peer under a name that no
resolver knows.
"""

import argparse
import base64
import json
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import warnings
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN_PERIOD = 251
# About 1 MiB, a whole number of pattern periods, twice so any offset can be
# sliced without wrapping.
PATTERN_BLOCK = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 4177))
PATTERN_DOUBLE = PATTERN_BLOCK + PATTERN_BLOCK
PATTERN_VIEW = memoryview(PATTERN_DOUBLE)


def pattern_chunks(start, length):
    """Pattern bytes [start, start + length) as views of the shared block."""
    offset = start % len(PATTERN_BLOCK)
    while length > 0:
        take = min(length, len(PATTERN_BLOCK))
        yield PATTERN_VIEW[offset:offset + take]
        length -= take
        offset = (offset + take) % len(PATTERN_BLOCK)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, pixels=None, size=None, broken=False):
    """A PNG file of 8-bit RGBA rows: `pixels` (ARGB, row by row) or all
    opaque grey; with `size`, a comment chunk pads the file to that many
    bytes; `broken` puts bytes that are no deflate stream in place of the
    picture."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            argb = pixels[y * width + x] if pixels else 0xFF808080
            rows += bytes(((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24))
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    picture = png_chunk(b"IDAT", b"\xde\xad\xbe\xef" * 8 if broken else zlib.compress(bytes(rows), 9))
    end = png_chunk(b"IEND", b"")
    signature = b"\x89PNG\r\n\x1a\n"
    padding = b""
    if size is not None:
        # 12 bytes of chunk length, type and CRC around "Comment\0" and the filler.
        filler = size - len(signature + header + picture + end) - 12 - 8
        padding = png_chunk(b"tEXt", b"Comment\0" + b"x" * filler)
    return signature + header + padding + picture + end


# Logos at and past the limits a client sets on them, made when asked.
LIMIT_LOGOS = {
    "62": lambda: png_bytes(4, 2, broken=True),
    "63": lambda: png_bytes(1025, 1),
    "64": lambda: png_bytes(2, 2, size=1024 * 1024 + 1),
    "65": lambda: png_bytes(2, 2, size=1024 * 1024),
    "66": lambda: png_bytes(1024, 1024),
    "67": lambda: b"",
}

# The good logo, 4 x 2 pixels (ARGB).
LOGO_PIXELS = [0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
               0xFF000000, 0xFF123456, 0x00000000, 0xFFFFFF00]


def deeply_nested_json(before, after, depth=5000):
    """Well-formed JSON whose one value is `depth` arrays deep: more than a
    JSON reader nests (jsoncpp stops at 1000)."""
    return before + b"[" * depth + b"]" * depth + after


BCRYPT_ALPHABET = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def bcrypt_hash(password, salt16):
    """The "$2a$" bcrypt text of cost 12 for 16 salt bytes, the salt written
    in bcrypt's own base-64 (22 characters, most significant bits first)."""
    bits = int.from_bytes(salt16[:16], "big") << 4
    encoded = "".join(BCRYPT_ALPHABET[(bits >> (6 * (21 - i))) & 63] for i in range(22))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    return crypt.crypt(password, "$2a$12$" + encoded)


REQUEST_COUNTS = {}
COUNTS_LOCK = threading.Lock()


def count_request(method, path):
    with COUNTS_LOCK:
        heads, gets = REQUEST_COUNTS.get(path, (0, 0))
        if method == "HEAD":
            heads += 1
        else:
            gets += 1
        REQUEST_COUNTS[path] = (heads, gets)
        return heads, gets


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PeerServer/1.0"

    def setup(self):
        super().setup()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)

    def log_message(self, fmt, *args):
        if os.environ.get("HTTP_PEER_VERBOSE"):
            sys.stderr.write("peer: " + (fmt % args) + "\n")

    # Request body -------------------------------------------------------
    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    # Responses ----------------------------------------------------------
    def send_simple(self, code, body=b"", headers=(), content_type="text/plain"):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def stream_pattern(self, start, length):
        if self.command == "HEAD":
            return
        for chunk in pattern_chunks(start, length):
            self.wfile.write(chunk)

    def handle_echo(self, body):
        lines = ["%s %s %s" % (self.command, self.path, self.request_version)]
        for name, value in self.headers.items():
            lines.append("%s: %s" % (name, value))
        dump = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
        self.send_simple(200, dump, content_type="application/octet-stream")

    def handle_bytes(self, query):
        total = int(query.get("n", ["0"])[0])
        ranges = self.headers.get("Range")
        if ranges:
            range_header = ranges.strip()
            first, last = None, None
            if range_header.startswith("bytes=") and "," not in range_header:
                a, _, b = range_header[6:].partition("-")
                try:
                    if a == "":
                        suffix = int(b)
                        first, last = max(total - suffix, 0), total - 1
                    else:
                        first = int(a)
                        last = int(b) if b else total - 1
                        last = min(last, total - 1)
                except ValueError:
                    first = None
            if first is None or first > last or first >= total:
                self.send_simple(416, b"", headers=[("Content-Range", "bytes */%d" % total)])
                return
            self.send_response(206)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, total))
            self.send_header("Content-Length", str(last - first + 1))
            self.end_headers()
            self.stream_pattern(first, last - first + 1)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        if query.get("unannounced", ["0"])[0] == "1":
            # No length: the body ends where the connection does.
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        self.stream_pattern(0, total)

    def handle_status(self, code, query):
        headers = []
        for item in query.get("h", []):
            name, _, value = item.partition(":")
            headers.append((name, value))
        body = query.get("body", ["status %d" % code])[0].encode("utf-8")
        self.send_simple(code, body, headers=headers)

    def handle_slow(self, query):
        delay = int(query.get("delay", ["1000"])[0]) / 1000.0
        total = int(query.get("n", ["16"])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(total))
        self.end_headers()
        self.wfile.flush()
        time.sleep(delay)
        self.stream_pattern(0, total)

    def handle_cut(self, query):
        sent = int(query.get("n", ["1000"])[0])
        announced = int(query.get("announce", [str(2 * sent)])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.stream_pattern(0, sent)
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handle_auth(self, query, body):
        user = query.get("user", ["user"])[0]
        password = query.get("pass", ["password"])[0]
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        if self.headers.get("Authorization") != expected:
            self.send_simple(401, b"unauthorized", headers=[("WWW-Authenticate", 'Basic realm="peer"')])
            return
        self.handle_echo(body)

    def handle_cookies(self, query):
        headers = [("Set-Cookie", c) for c in query.get("c", [])]
        self.send_simple(200, b"cookies", headers=headers)

    def serve_content(self, name):
        """(length, chunks(start, length)) of a served name, or None."""
        if name.startswith("pattern-") and name[8:].isdigit():
            return int(name[8:]), pattern_chunks
        pieces = name.split("/")
        if "\\" in name or any(p in ("", ".", "..") for p in pieces):
            return None
        path = os.path.join(self.server.files_folder, *pieces)
        if not os.path.isfile(path):
            return None

        def file_chunks(start, length):
            with open(path, "rb") as f:
                f.seek(start)
                while length > 0:
                    block = f.read(min(length, 1 << 20))
                    if not block:
                        return
                    length -= len(block)
                    yield block
        return os.path.getsize(path), file_chunks

    def handle_serve(self, parts, gets):
        opts = [] if parts[1] == "-" else parts[1].split(",")
        name = "/".join(parts[2:])
        if "redir" in opts:
            rest = [o for o in opts if o != "redir"]
            target = "/serve/%s/%s" % (",".join(rest) or "-", name)
            self.send_simple(302, b"moved", headers=[("Location", target)])
            return
        content = self.serve_content(name)
        if content is None:
            self.send_simple(404, b"not found")
            return
        total, chunks = content
        cut_first = 0
        delay = 0.0
        for o in opts:
            if o.startswith("cut") and o[3:].isdigit():
                cut_first = int(o[3:])
            elif o.startswith("slow") and o[4:].isdigit():
                delay = int(o[4:]) / 1000.0
            elif o.startswith("slowmsi") and o[7:].isdigit() and name.endswith(".msi"):
                delay = int(o[7:]) / 1000.0
        first, last = 0, total - 1
        status = 200
        ranges = self.headers.get("Range")
        if ranges and "norange" not in opts and self.command == "GET":
            range_header = ranges.strip()
            ok = range_header.startswith("bytes=") and "," not in range_header
            if ok:
                a, _, b = range_header[6:].partition("-")
                try:
                    first = int(a)
                    last = min(int(b) if b else total - 1, total - 1)
                except ValueError:
                    ok = False
            if not ok or first > last or first >= total:
                self.send_simple(416, b"", headers=[("Content-Range", "bytes */%d" % total)])
                return
            status = 206
        length = last - first + 1 if total > 0 else 0
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, total))
        if "enc" in opts and self.command == "HEAD":
            self.send_header("Content-Encoding", "x-peer")
        if "nolength" in opts or ("getnolength" in opts and self.command == "GET"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.flush()
        if delay:
            time.sleep(delay)
        cut = gets <= cut_first
        send = length // 2 if cut else length
        for chunk in chunks(first, send):
            self.wfile.write(chunk)
        if cut:
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_branding(self, brand):
        good_logo = base64.b64encode(b"\x89PNG test logo").decode("ascii")

        def reply(name="Acme Backup \u00e9", scheme="dark", logo=good_logo, help_url=None, settings=1):
            info = {"color_scheme": scheme,
                    "help_url": "https://help.example.invalid/42" if help_url is None else help_url}
            data = {"logo": logo}
            if name is not None:
                data["agent_name"] = name
            return {"branding_info": info,
                    "branding_settings": [{"data": data, "id": i} for i in range(settings)]}

        def answer(value):
            self.send_simple(200, json.dumps(value).encode("utf-8"), content_type="application/json")
        if brand in ("42", "a b/c"):
            answer(reply())
        elif brand == "43":
            answer(reply(name='Acme" TARGETDIR="C:\\Evil'))
        elif brand == "44":
            answer(reply(scheme="Dark"))
        elif brand == "45":
            self.send_simple(200, b"", content_type="application/json")
        elif brand == "46":
            self.send_simple(500, b"{}", content_type="application/json")
        elif brand == "47":
            self.send_simple(200, b"<html>not json</html>", content_type="text/html")
        elif brand == "48":
            self.send_simple(200, deeply_nested_json(b'{"branding_info": ', b'}'),
                             content_type="application/json")
        elif brand == "49":
            value = reply()
            del value["branding_info"]
            answer(value)
        elif brand == "50":
            answer(reply(settings=2))
        elif brand == "51":
            answer(reply(logo="QQ"))
        elif brand == "52":
            answer(reply(help_url=7))
        elif brand == "53":
            answer(reply(name=None))
        elif brand in ("60", "61") or brand.startswith("help:") or brand in LIMIT_LOGOS:
            logo = base64.b64encode(png_bytes(4, 2, LOGO_PIXELS)).decode("ascii")
            scheme = "dark"
            template = ("https://help.example.invalid/[Version]/[Type]/[Language]/[Version]/"
                        "index.html#[Article ID]")
            if brand == "61":
                scheme = "scheme_7"
                template = "https://help.example.invalid/[Version]/[Type]/index.html#[Article ID]"
            elif brand.startswith("help:"):
                template = brand[len("help:"):]
            elif brand in LIMIT_LOGOS:
                logo = base64.b64encode(LIMIT_LOGOS[brand]()).decode("ascii")
            answer(reply(name="Brand " + brand[:8], scheme=scheme, logo=logo, help_url=template))
        else:
            self.send_simple(404, b"{}", content_type="application/json")

    def handle_anti_tamper(self, mode, request, body):
        def answer(value):
            self.send_simple(200, json.dumps(value).encode("utf-8"), content_type="application/json")
        if mode == "err" or (mode == "onthenerr" and request == "validate"):
            self.send_simple(500 if mode == "err" else 503, b"{}", content_type="application/json")
        elif mode == "garbage":
            self.send_simple(200, b"<html>not json</html>", content_type="text/html")
        elif mode == "deep":
            self.send_simple(200, deeply_nested_json(b'{"passwordProtectionEnabled": ', b'}'),
                             content_type="application/json")
        elif mode == "empty":
            self.send_simple(200, b"", content_type="application/json")
        elif mode == "forbidden":
            self.send_simple(403, b'{"error": "forbidden"}', content_type="application/json")
        elif request not in ("status", "validate"):
            self.send_simple(404, b"{}", content_type="application/json")
        elif mode in ("number", "null", "missing"):
            member = "passwordProtectionEnabled" if request == "status" else "result"
            answer({} if mode == "missing" else {member: 1 if mode == "number" else None})
        elif request == "status" and self.command == "GET" and mode in ("on", "off", "onthenerr", "salted"):
            answer({"passwordProtectionEnabled": mode != "off"})
        elif request == "validate" and self.command == "POST" and mode in ("on", "off", "salted"):
            given = None
            try:
                value = json.loads(body.decode("utf-8"))
                if isinstance(value, dict) and isinstance(value.get("passwordHash"), str):
                    given = value["passwordHash"]
            except ValueError:
                pass
            exact = given is not None and body == (
                json.dumps({"passwordHash": given}, separators=(",", ":")) + "\n").encode("utf-8")
            if not exact or self.headers.get("Content-Type") != "application/json":
                self.send_simple(400, b"{}", content_type="application/json")
                return
            salt = b"Zz9yXw8vUt7sRq6P" if mode == "salted" else b"Qm7rTz2LwX9pKd4N"
            expected = bcrypt_hash("Correct horse 1", salt)
            answer({"result": mode != "off" and given == expected})
        else:
            self.send_simple(404, b"{}", content_type="application/json")

    def handle_cloud(self, scenario, rest, query, body=b""):
        def answer(code, value):
            body = value if isinstance(value, bytes) else json.dumps(value).encode("utf-8")
            self.send_simple(code, body, content_type="application/json")
        own_port = self.server.server_address[1]
        if rest == ["bc", ".well-known", "openid-configuration"] and self.command == "GET":
            base = "https://localhost:%d/cloud/%s/bc" % (own_port, scenario)
            if scenario == "ok" or scenario.startswith("flow"):
                named = base
                if "plain" in flow_options(scenario):
                    named = "http://localhost:%d/cloud/%s/bc" % (own_port, scenario)
                answer(200, {"issuer": base, "device_authorization_endpoint": named + "/device/code",
                             "token_endpoint": named + "/token"})
            elif scenario == "garbage":
                self.send_simple(200, b"<html>not json</html>", content_type="text/html")
            else:
                answer(404, {"error": "not_found"})
            return
        if rest[:1] == ["bc"] and self.command in ("GET", "POST"):
            self.handle_device_flow(scenario, rest[1:], query, body)
            return
        if scenario.startswith("direct"):
            self.handle_direct_cloud(scenario, rest, query, body, "/cloud/" + scenario)
            return
        if rest[:1] != ["api"]:
            answer(404, {})
            return
        if not self.headers.get("Origin", "").startswith("https://"):
            answer(400, {"error": {"message": "no origin"}})
            return
        if scenario.startswith("status") and scenario[6:].isdigit():
            answer(int(scenario[6:]), {"error": {"message": "status"}})
            return
        if rest == ["api", "1", "accounts"] and self.command == "GET":
            login = query.get("login", [""])[0]
            # "plain" names its regional server with "http://".
            scheme = "http" if scenario == "plain" else "https"
            answer(200, {"server_url": "%s://localhost/cloud/%s" % (scheme, scenario), "login": login})
            return
        expected = "Basic " + base64.b64encode(b"user@example.test:Correct horse 1").decode("ascii")
        if self.headers.get("Authorization", "") != expected:
            if scenario == "twofactor":
                answer(401, {"error": {"code": 1037, "message": "2FA"}})
            elif scenario == "coded":
                answer(401, {"error": {"code": "E42", "message": "Locked"}})
            elif scenario == "badshape":
                answer(401, {"error": "text"})
            else:
                answer(401, {"error": {"code": 0}})
            return
        roles = {"admin": ["readonly", "company_admin"], "user": ["backup_user"], "userdown": ["backup_user"],
                 "readonly": ["readonly", "viewer"]}.get(scenario, ["backup_user"])
        if scenario == "deep":
            # Deeper than any JSON reader nests.
            answer(200, b"[" * 5000 + b"]" * 5000)
        elif rest == ["api", "2", "users", "me"] and self.command == "GET":
            answer(200, {"id": "u-17", "personal_tenant_id": None if scenario == "nopersonal" else "t-1"})
        elif rest == ["api", "2", "users", "u-17", "access_policies"] and self.command == "GET":
            items = [{"role_id": role} for role in roles] + [{"id": "no role"}, "not an object"]
            answer(200, {"items": items})
        elif rest == ["api", "1", "users", "self", "hosts"] and self.command == "POST":
            if scenario == "bigport":
                hosts = [{"host": "127.0.0.1", "name": "web", "port": 5000000000}]
            elif scenario == "userdown":
                hosts = [{"host": "127.0.0.1", "name": name, "port": 1}
                         for name in ("web", "backup_server", "Web", "storage")]
                hosts += [{"host": "127.0.0.1", "name": "mail", "port": 70000},
                          {"host": "127.0.0.1", "name": "index", "port": own_port}]
            else:
                hosts = [{"host": "127.0.0.1", "name": "web", "port": own_port},
                         {"host": "localhost", "name": "backup_server", "port": own_port}]
            answer(200, hosts)
        elif rest == ["api", "1", "groups", "self", "backupconsole"] and self.command == "GET":
            address = {"admin": "https://console.example.test", "consolehttp": "http://console.example.test",
                       "consolecaps": "HTTPS://Console.example.test"}.get(scenario, "console.example.test")
            answer(200, {"server_address": address, "url": address + "/ui"})
        else:
            answer(404, {})

    def handle_device_flow(self, scenario, rest, query, body):
        """The registration server's OAuth 2.0 device authorization grant
        (RFC 8628) under /cloud/<scenario>/bc/, and the controls with which
        a test plays the user and the server's moods."""
        def answer(code, value):
            data = value if isinstance(value, bytes) else json.dumps(value).encode("utf-8")
            self.send_simple(code, data, content_type="application/json",
                             headers=[("Cache-Control", "no-store")])
        options = flow_options(scenario)
        if not scenario.startswith("flow"):
            answer(404, {"error": "not_found"})
            return
        if rest == ["device", "code"] and self.command == "POST":
            form = read_form(self.headers, body)
            if form is None or not form.get("client_id"):
                answer(400, {"error": "invalid_request", "error_description": "client_id is required"})
                return
            if "dagarbage" in options:
                self.send_simple(200, b"<html>not json</html>", content_type="text/html")
                return
            if "da400" in options:
                description = "The scope is not known here"
                if "dalink" in options:
                    description = "See <url='C:\\Windows\\System32\\calc.exe'>the details</url>"
                answer(400, {"error": "invalid_scope", "error_description": description})
                return
            if "da500" in options:
                answer(500, {"error": "server_error", "error_description": "down for a moment"})
                return
            answer(200, DEVICE_FLOW.issue(form, options, "https://localhost:%d/cloud/%s/bc/device"
                                          % (self.server.server_address[1], scenario)))
        elif rest == ["token"] and self.command == "POST":
            form = read_form(self.headers, body)
            code, value = DEVICE_FLOW.poll(form)
            answer(code, value)
        elif rest == ["test", "decide"] and self.command == "POST":
            form = read_form(self.headers, body) or {}
            found = DEVICE_FLOW.decide(form.get("user_code", ""), form.get("verdict", "approve"),
                                       int(form.get("after", "0")), int(form.get("slowdown", "0")))
            answer(200 if found else 404, {"found": found})
        elif rest == ["test", "device"] and self.command == "GET":
            state = DEVICE_FLOW.describe(query.get("user_code", [""])[0])
            answer(200 if state is not None else 404, state or {})
        else:
            answer(404, {"error": "not_found"})

    def handle_direct_cloud(self, scenario, rest, query, body, prefix):
        """The cloud service as the direct cloud client meets it (see
        DirectCloudStore): the account lookup at the scenario's top, and the
        identity provider and agent management at the top, under "dc/" (the
        data-center server the lookup names) and "auth/" (the identity
        provider a registration names). `prefix` is the path of the
        scenario's top on this listener."""
        tls = isinstance(self.request, ssl.SSLSocket)
        base = "%s://%s%s" % ("https" if tls else "http", self.headers.get("Host", ""), prefix)
        where = ""
        if rest[:1] in (["dc"], ["auth"]):
            where, rest = rest[0], rest[1:]
        if rest[:1] == ["test"]:
            code, value = DIRECT_CLOUD.control(scenario, rest[1:], self.command)
            self.send_simple(code, json.dumps(value).encode("utf-8"), content_type="application/json")
            return
        step, code, value = DIRECT_CLOUD.serve(scenario, base, where, rest, self.command, query,
                                               self.headers, body)
        fault = direct_options(scenario).get(step)
        if fault is not None and fault != "silent":
            code, value = apply_direct_fault(fault, code, value)
        DIRECT_CLOUD.record(scenario, {
            "method": self.command, "where": where, "path": "/" + "/".join(rest),
            "query": {name: values[0] for name, values in query.items()},
            "host": self.headers.get("Host"), "origin": self.headers.get("Origin"),
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"), "expect": self.headers.get("Expect"),
            "body": body.decode("utf-8", "replace"), "step": step, "status": code})
        if fault == "silent":
            time.sleep(DirectCloudStore.SILENT_SECONDS)
            self.close_connection = True
            return
        if self.command == "HEAD":
            self.send_simple(code)
        elif isinstance(value, bytes):
            self.send_simple(code, value, content_type="text/html")
        else:
            self.send_simple(code, json.dumps(value).encode("utf-8"), content_type="application/json")

    def handle_count(self, query):
        path = query.get("path", [""])[0]
        with COUNTS_LOCK:
            heads, gets = REQUEST_COUNTS.get(path, (0, 0))
        self.send_simple(200, ("%d %d" % (heads, gets)).encode("ascii"))

    def dispatch(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        parts = [p for p in parsed.path.split("/") if p]
        body = self.read_body()
        route = parts[0] if parts else ""
        heads, gets = (0, 0) if route == "count" else count_request(self.command, parsed.path)
        if getattr(self.server, "root_scenario", None):
            # An on-premises management server: the direct cloud client's
            # endpoints at the top of its own listener.
            self.handle_direct_cloud(self.server.root_scenario, parts, query, body, "")
        elif route == "echo":
            self.handle_echo(body)
        elif route == "bytes":
            self.handle_bytes(query)
        elif route == "status" and len(parts) == 2 and parts[1].isdigit():
            self.handle_status(int(parts[1]), query)
        elif route == "redirect" and len(parts) == 2 and parts[1].isdigit():
            target = query.get("to", ["/echo"])[0]
            self.send_simple(int(parts[1]), b"moved", headers=[("Location", target)])
        elif route == "slow":
            self.handle_slow(query)
        elif route == "cut":
            self.handle_cut(query)
        elif route == "auth":
            self.handle_auth(query, body)
        elif route == "cookies":
            self.handle_cookies(query)
        elif route == "serve" and len(parts) >= 3:
            self.handle_serve(parts, gets)
        elif parts[:4] == ["api", "presentation", "v1", "branding-settings"] and len(parts) == 5:
            self.handle_branding(urllib.parse.unquote(parts[4]))
        elif (route == "antitamper" and len(parts) == 7
              and parts[2:6] == ["api", "sendrith", "v2", "uninstall-password-protection"]):
            self.handle_anti_tamper(parts[1], parts[6], body)
        elif route == "cloud" and len(parts) >= 3:
            self.handle_cloud(parts[1], parts[2:], query, body)
        elif route == "count":
            self.handle_count(query)
        else:
            self.send_simple(404, b"not found")

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = dispatch

    def do_CONNECT(self):
        port = getattr(self.server, "tunnel_port", None)
        if port is None:
            self.send_simple(405, b"no tunnel here")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            self.send_simple(502, b"no upstream")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True
        client = self.connection

        def pump(source, target):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    target.sendall(data)
            except OSError:
                pass
            for end in (source, target):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream)
        back.join(10)
        upstream.close()


def flow_options(scenario):
    """The words of a device-flow scenario name ("flow-i1-e30-tag"): i<n> the
    interval it announces, e<n> expires_in, noint no interval at all, lazy
    the server never ends a code itself, plain its metadata names http://
    endpoints, dagarbage / da400 / da500 the device authorization answers
    200 without JSON / 400 with an error_description (dalink: one with a
    mark-up link to a local program) / 500, oddtypes its numbers are a text and an array, the
    user code a number and the address null, vucpath / vuchttp its
    verification_uri_complete is a local program's path / an http:// address.
    Other words only make the name unique."""
    return scenario.split("-")[1:]


def read_form(headers, body):
    """The members of an application/x-www-form-urlencoded body, or None when
    the body is not one or names a member twice (RFC 6749, 3.2)."""
    if headers.get("Content-Type", "").split(";")[0].strip().lower() != "application/x-www-form-urlencoded":
        return None
    try:
        pairs = urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
    except (UnicodeDecodeError, ValueError):
        return None
    form = dict(pairs)
    return form if len(form) == len(pairs) else None


class DeviceFlowStore:
    """Device codes of the registration server. A code is pending until a
    test decides it (after a number of polls); a poll sooner than the
    interval the client owes since its last poll is answered "slow_down",
    and the client then owes 5 seconds more for every later poll."""

    GRANT = "urn:ietf:params:oauth:grant-type:device_code"
    # Timers of a loaded test machine: a wait a little short of the
    # interval still counts as kept.
    TOLERANCE = 0.25

    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}      # device_code -> state
        self.by_user = {}    # user_code -> device_code
        self.serial = 0

    def issue(self, form, options, verification_uri):
        with self.lock:
            self.serial += 1
            # "+", "/" and "=" survive only when the client encodes the form.
            device_code = "dc+%d/%s=" % (self.serial, os.urandom(6).hex())
            user_code = "WDJB-%04d" % self.serial
            interval = 5
            expires_in = 600
            for word in options:
                if word.startswith("i") and word[1:].isdigit():
                    interval = int(word[1:])
                elif word.startswith("e") and word[1:].isdigit():
                    expires_in = int(word[1:])
            state = {"client_id": form.get("client_id"), "scope": form.get("scope"),
                     "display_name": form.get("display_name"), "user_code": user_code,
                     "issued": time.monotonic(), "expires_in": expires_in,
                     "lazy": "lazy" in options, "owed": interval if interval > 0 else 5,
                     "last_poll": None, "polls": [], "answers": [], "verdict": None, "after": 0,
                     "slowdown": 0, "pending_polls": 0}
            self.codes[device_code] = state
            self.by_user[user_code] = device_code
            reply = {"device_code": device_code, "user_code": user_code,
                     "verification_uri": verification_uri,
                     "verification_uri_complete": verification_uri + "?user_code=" + user_code,
                     "expires_in": expires_in}
            if "vucpath" in options:
                # A hostile server: a program of the machine as the page to open.
                reply["verification_uri_complete"] = "C:\\Windows\\System32\\calc.exe"
            elif "vuchttp" in options:
                reply["verification_uri_complete"] = reply["verification_uri_complete"].replace("https:", "http:", 1)
            if "noint" not in options:
                reply["interval"] = interval
            if "oddtypes" in options:
                # Members of other types than RFC 8628 gives them.
                reply.update({"expires_in": str(expires_in), "interval": [interval], "user_code": 42,
                              "verification_uri": None})
            return reply

    def decide(self, user_code, verdict, after, slowdown):
        with self.lock:
            device_code = self.by_user.get(user_code)
            if device_code is None:
                return False
            state = self.codes[device_code]
            state["verdict"], state["after"], state["slowdown"] = verdict, after, slowdown
            return True

    def describe(self, user_code):
        with self.lock:
            device_code = self.by_user.get(user_code)
            if device_code is None:
                return None
            state = self.codes[device_code]
            polls = state["polls"]
            return {"client_id": state["client_id"], "scope": state["scope"],
                    "display_name": state["display_name"], "device_code": device_code,
                    "gaps": [round(b - a, 3) for a, b in zip(polls, polls[1:])],
                    "answers": list(state["answers"])}

    def poll(self, form):
        if form is None or form.get("grant_type") is None or not form.get("device_code") \
                or not form.get("client_id"):
            return 400, {"error": "invalid_request"}
        if form["grant_type"] != self.GRANT:
            return 400, {"error": "unsupported_grant_type"}
        with self.lock:
            state = self.codes.get(form["device_code"])
            if state is None or state["client_id"] != form["client_id"]:
                return 400, {"error": "invalid_grant"}
            code, value = self.answer(state)
            state["answers"].append("garbage" if isinstance(value, bytes) else value.get("error", "access_token"))
            return code, value

    def answer(self, state):
        now = time.monotonic()
        last = state["last_poll"]
        state["last_poll"] = now
        state["polls"].append(now)
        if state.get("ended"):
            return 400, {"error": "expired_token"}
        if not state["lazy"] and now - state["issued"] > state["expires_in"]:
            state["ended"] = True
            return 400, {"error": "expired_token"}
        if state["slowdown"] > 0 or (last is not None and now - last < state["owed"] - self.TOLERANCE):
            state["slowdown"] = max(state["slowdown"] - 1, 0)
            state["owed"] += 5
            return 400, {"error": "slow_down"}
        verdict = state["verdict"]
        if verdict is None or state["pending_polls"] < state["after"]:
            state["pending_polls"] += 1
            return 400, {"error": "authorization_pending"}
        if verdict == "approve":
            state["ended"] = True
            return 200, {"access_token": "at-" + os.urandom(8).hex(), "token_type": "Bearer",
                         "expires_in": 3600}
        if verdict == "deny":
            state["ended"] = True
            return 400, {"error": "access_denied"}
        if verdict == "invalid":
            return 400, {"error": "invalid_request"}
        if verdict == "garbage200":
            return 200, b"<html>not json</html>"
        if verdict == "garbage400":
            return 400, b"<html>not json</html>"
        return 400, {"error": verdict}


DEVICE_FLOW = DeviceFlowStore()


def direct_options(scenario):
    """The words of a direct-cloud scenario ("direct-noidp-reg=drop.oauth"):
    "<step>=<fault>" changes the answer of one step, the other words shape
    the replies:
      noidp    the registration names an empty identity-provider address
      nogw     the registration reply has no "zmq_gateway"
      twogw    "zmq_gateway" lists two addresses (and a number, skipped)
      slash    the account lookup's "server_url" ends with "/"
      oddid    the registration id holds "/", ".." and a blank
    Steps: acct (account lookup), utok (password grant), ctok (client
    credentials grant), reg (registration), conf (confirmation), del (agent
    removal), ping (HEAD .ping or idp/authorize), echo (api/echo). Faults: a
    status number (that status, {"error": ...}), junk (200 without JSON),
    empty (200 with no body), silent (no answer for SILENT_SECONDS, then the
    connection closes), drop.<a.b> (the member removed from the reply),
    str.<a.b> (the member made a text)."""
    options = {}
    for word in scenario.split("-")[1:]:
        step, _, fault = word.partition("=")
        options[step] = fault if fault else True
    return options


def apply_direct_fault(fault, code, value):
    if fault.isdigit():
        return int(fault), {"error": "injected", "error_description": "status " + fault}
    if fault == "junk":
        return 200, b"<html>not json</html>"
    if fault == "empty":
        return 200, b""
    kind, _, member = fault.partition(".")
    if kind in ("drop", "str") and isinstance(value, dict):
        value = json.loads(json.dumps(value))
        names = member.split(".")
        holder = value
        for name in names[:-1]:
            holder = holder.get(name) if isinstance(holder, dict) else None
        if isinstance(holder, dict) and names[-1] in holder:
            if kind == "drop":
                del holder[names[-1]]
            else:
                holder[names[-1]] = "x"
    return code, value


class DirectCloudStore:
    """The cloud service's identity provider and agent management that the
    direct cloud client registers with, per scenario:
      GET  api/1/accounts?login=   {"server_url": <scenario top>/dc} for the
                                   known login, 404 for others
      POST api/2/idp/token, idp/token  form bodies (Content-Type
                                   application/x-www-form-urlencoded, else
                                   400): grant_type "password" with the known
                                   login and password gives a user token,
                                   "client_credentials" with a registered
                                   client's id and secret an agent token
                                   (scope kept); others 401 invalid_grant
      POST api/agent_manager/v2/agent_registrations  JSON (Content-Type
                                   application/json) with "id", "hostname",
                                   "core_version" and "platform", a user
                                   token as bearer (401 otherwise): a new
                                   client, its registration and the agent
      PUT  .../agent_registrations/<id>  an agent token of that
                                   registration's client: confirmed
      DELETE api/agent_manager/v2/agents/<id>  a user token: 204, 404 unknown
      HEAD .ping, idp/authorize    200
      any  api/echo                200 with the request (method, headers,
                                   body) as JSON for a current agent token,
                                   else 401
    Test controls: GET test/requests (every request, in order), GET
    test/agents, POST test/expire (agent tokens issued so far stop being
    current)."""

    LOGIN = "ops+direct&co@example.test"
    PASSWORD = "Correct horse 1&x=y+z"
    # A user token the service issued elsewhere (registration by token).
    OUTSIDE_TOKEN = "outside-user-token"
    SILENT_SECONDS = 5

    def __init__(self):
        self.lock = threading.Lock()
        self.scenarios = {}

    def state(self, scenario):
        return self.scenarios.setdefault(scenario, {
            "requests": [], "user_tokens": {self.OUTSIDE_TOKEN}, "agent_tokens": {}, "clients": {},
            "registrations": {}, "agents": {}, "serial": 0})

    def record(self, scenario, entry):
        with self.lock:
            self.state(scenario)["requests"].append(entry)

    def control(self, scenario, rest, method):
        with self.lock:
            state = self.state(scenario)
            if rest == ["requests"] and method == "GET":
                return 200, {"requests": state["requests"]}
            if rest == ["agents"] and method == "GET":
                return 200, {"agents": state["agents"]}
            if rest == ["expire"] and method == "POST":
                state["agent_tokens"] = {}
                return 200, {}
        return 404, {"error": "not_found"}

    @staticmethod
    def bearer(headers):
        scheme, _, token = headers.get("Authorization", "").partition(" ")
        return token if scheme.lower() == "bearer" else None

    def serve(self, scenario, base, where, rest, method, query, headers, body):
        """(step, status, reply) of one request."""
        options = direct_options(scenario)
        with self.lock:
            state = self.state(scenario)
            state["serial"] += 1
            serial = state["serial"]
            if rest == ["api", "1", "accounts"] and method == "GET":
                if query.get("login", [""])[0] != self.LOGIN:
                    return "acct", 404, {"error": "unknown login"}
                server = base + "/dc" + ("/" if "slash" in options else "")
                return "acct", 200, {"server_url": server, "login": self.LOGIN}
            if rest in (["api", "2", "idp", "token"], ["idp", "token"]) and method == "POST":
                form = read_form(headers, body)
                if form is None:
                    return "utok", 400, {"error": "invalid_request"}
                if form.get("grant_type") == "password":
                    if form.get("username") != self.LOGIN or form.get("password") != self.PASSWORD:
                        return "utok", 401, {"error": "invalid_grant"}
                    token = "ut-%d-%s" % (serial, os.urandom(4).hex())
                    state["user_tokens"].add(token)
                    return "utok", 200, {"token_type": "bearer", "access_token": token, "expires_in": 3600}
                if form.get("grant_type") == "client_credentials":
                    client = state["clients"].get(form.get("client_id"))
                    if client is None or client["secret"] != form.get("client_secret"):
                        return "ctok", 401, {"error": "invalid_client"}
                    token = "at-%d-%s" % (serial, os.urandom(4).hex())
                    state["agent_tokens"][token] = {"client": form["client_id"], "scope": form.get("scope")}
                    return "ctok", 200, {"token_type": "bearer", "access_token": token, "expires_in": 3600}
                return "utok", 400, {"error": "unsupported_grant_type"}
            if rest == ["api", "agent_manager", "v2", "agent_registrations"] and method == "POST":
                if self.bearer(headers) not in state["user_tokens"]:
                    return "reg", 401, {"error": "unauthorized"}
                try:
                    request = json.loads(body.decode("utf-8"))
                except ValueError:
                    request = None
                if (headers.get("Content-Type") != "application/json" or not isinstance(request, dict)
                        or not all(isinstance(request.get(name), str) for name in ("id", "hostname"))
                        or not all(isinstance(request.get(name), dict) for name in ("core_version", "platform"))):
                    return "reg", 400, {"error": "bad registration"}
                client_id = "client-%d" % serial
                # Characters a form must encode.
                secret = "s3cr3t+/=&%d" % serial
                # "oddid": an id that is not a plain path element.
                registration = ("reg/../agents/x %d" if "oddid" in options else "reg-%d") % serial
                state["clients"][client_id] = {"secret": secret, "registration": registration}
                state["registrations"][registration] = {"agent": request["id"], "client": client_id}
                state["agents"][request["id"]] = {"confirmed": False, "registration": request}
                reply = {"oauth": {"client_id": client_id, "client_secret": secret},
                         "tenant": {"id": request.get("tenant_id", "tenant-7"), "name": "Tenant"},
                         "registration_id": registration,
                         "idp": {"address": "" if "noidp" in options else base + "/auth", "name": "cloud-idp"}}
                if "twogw" in options:
                    reply["zmq_gateway"] = {"addresses": ["tcp://gw1:5555", 42, "tcp://gw2:5555"],
                                            "public_key": "gw-key"}
                elif "nogw" not in options:
                    reply["zmq_gateway"] = {"addresses": ["tcp://gw1:5555"], "public_key": "gw-key"}
                return "reg", 200, reply
            if rest[:4] == ["api", "agent_manager", "v2", "agent_registrations"] and len(rest) == 5 \
                    and method == "PUT":
                registration = state["registrations"].get(urllib.parse.unquote(rest[4]))
                granted = state["agent_tokens"].get(self.bearer(headers))
                if registration is None:
                    return "conf", 404, {"error": "unknown registration"}
                if granted is None or granted["client"] != registration["client"]:
                    return "conf", 401, {"error": "unauthorized"}
                state["agents"][registration["agent"]]["confirmed"] = True
                return "conf", 200, {}
            if rest[:4] == ["api", "agent_manager", "v2", "agents"] and len(rest) == 5 and method == "DELETE":
                if self.bearer(headers) not in state["user_tokens"]:
                    return "del", 401, {"error": "unauthorized"}
                if state["agents"].pop(rest[4], None) is None:
                    return "del", 404, {"error": "unknown agent"}
                return "del", 204, b""
            if rest in ([".ping"], ["idp", "authorize"]) and method == "HEAD":
                return "ping", 200, b""
            if rest == ["api", "echo"]:
                if self.bearer(headers) not in state["agent_tokens"]:
                    return "echo", 401, {"error": "unauthorized", "code": "TokenExpired"}
                return "echo", 200, {"method": method, "headers": [[k, v] for k, v in headers.items()],
                                     "body": body.decode("utf-8", "replace")}
        return "other", 404, {"error": "not_found"}


DIRECT_CLOUD = DirectCloudStore()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context, files_folder, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.files_folder = files_folder
        if context is not None:
            self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        if os.environ.get("HTTP_PEER_VERBOSE"):
            super().handle_error(request, client_address)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--other-cert", required=True)
    parser.add_argument("--other-key", required=True)
    parser.add_argument("--files", default=None)
    args = parser.parse_args()
    files = args.files or os.path.join(os.path.dirname(os.path.abspath(args.cert)), "files")

    servers = [
        Server(None, files),
        Server(tls_context(args.cert, args.key), files),
        Server(tls_context(args.other_cert, args.other_key), files),
    ]
    servers[0].tunnel_port = servers[1].server_address[1]
    direct_port = os.environ.get("HTTP_PEER_DIRECT_PORT")
    if direct_port:
        # An on-premises management server on its fixed port (only inside a
        # network namespace of the test's own, where the port is free).
        onprem = Server(tls_context(args.cert, args.key), files, int(direct_port))
        onprem.root_scenario = "direct-onprem"
        threading.Thread(target=onprem.serve_forever, daemon=True).start()
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write("READY http=%d https=%d https_other=%d\n" % tuple(s.server_address[1] for s in servers))
    sys.stdout.flush()
    # The test holds our standard input open for as long as we may live.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
