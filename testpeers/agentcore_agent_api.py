"""The agent core's own interface below /api/agent/v1 for agentcore_peer.py,
over a registration store. Off until a test switches it on (the peer then
answers these paths instead of echoing them).

Every request but GET /env needs "Authorization: Bearer <token>" with a token
the identity provider issued and has not revoked (when the provider is on);
otherwise 401 {"code": "Unauthorized", "domain": "AGENT_CORE"}.

  GET    /status               {"upstream": {"online", "connected"}} once
                               registered, else {"upstream": null}
  GET    /id                   {"id": <the agent's id>}
  PUT    /registration         a body of the registration's members: needs
                               X-Forward-Authorization, checked against the
                               server's accounts (below); "{}" renews the
                               current registration. Reply: the registration
  GET    /registration         the registration; unregistered: empty server
  GET    /registration/zmq     {"addresses", "publicKey"}; unregistered: null
  DELETE /registration?force=true|false
                               removes it; a forward authorization, when
                               sent, must be good
  GET    /env[?unit=<name>]    the agent core's directories (tempDirectory is
                               the one the test set) and its proxy, or the
                               directories of the unit
  POST   /env/proxy            {"http", "https", "noProxy"} (strings) or {}
  PUT    /units/<name>         {"location": <text>}

Forward authorizations the server accepts: "Basic" with the peer's --user
and --password; "Bearer <t>" and "RefreshToken {...,"refreshToken": <t>,...}"
with the server token the test set. Refused ones: 401 with code
"DEPENDENCY_ERROR" and domain "AGENT_CORE" (the server behind refused).
"""

import base64
import json
import threading
import urllib.parse
import uuid

PREFIX = "/api/agent/v1"


def _json(value):
    return json.dumps(value).encode()


def _error(status, code, message):
    return status, _json({"code": code, "domain": "AGENT_CORE", "message": message})


class AgentApi:
    def __init__(self, identity, account):
        self.lock = threading.Lock()
        self.identity = identity
        self.account = account
        self.enabled = False
        self.temp_directory = ""
        self.server_token = ""
        self.agent_id = str(uuid.uuid4())
        self.registration = None
        self.proxy = None
        self.units = {}

    def enable(self, temp_directory, server_token):
        with self.lock:
            self.enabled = True
            self.temp_directory = temp_directory
            self.server_token = server_token

    def reset(self):
        with self.lock:
            self.enabled = False
            self.registration = None
            self.proxy = None
            self.units = {}

    def state(self):
        with self.lock:
            return {"registration": self.registration, "proxy": self.proxy, "units": self.units}

    # --- checks ---------------------------------------------------------------

    def _bearer_ok(self, headers):
        if not self.identity.enabled:
            return True
        value = headers.get("Authorization", "")
        return value.startswith("Bearer ") and self.identity.token_valid(value[len("Bearer "):])

    def _forward_ok(self, value):
        if value.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(value[6:], validate=True).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                return False
            return user != "" and user == self.account["user"] and password == self.account["password"]
        if value.startswith("Bearer "):
            return self.server_token != "" and value[len("Bearer "):] == self.server_token
        if value.startswith("RefreshToken "):
            try:
                forward = json.loads(value[len("RefreshToken "):])
            except ValueError:
                return False
            if not isinstance(forward, dict):
                return False
            for name in ("clientId", "refreshToken", "serverUrl"):
                if not isinstance(forward.get(name), str) or forward[name] == "":
                    return False
            if "userId" in forward and not (isinstance(forward["userId"], str) and forward["userId"]):
                return False
            return self.server_token != "" and forward["refreshToken"] == self.server_token
        return False

    # --- requests -------------------------------------------------------------

    def handle(self, method, target, headers, body):
        """(status, body bytes) for a request below PREFIX."""
        url = urllib.parse.urlsplit(target)
        path = url.path[len(PREFIX):]
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if not (method == "GET" and path == "/env") and not self._bearer_ok(headers):
            return _error(401, "Unauthorized", "a token of the identity provider is needed")
        with self.lock:
            if method == "GET" and path == "/status":
                upstream = {"online": True, "connected": True} if self.registration else None
                return 200, _json({"upstream": upstream})
            if method == "GET" and path == "/id":
                return 200, _json({"id": self.agent_id})
            if path == "/registration":
                return self._registration(method, query, headers, body)
            if method == "GET" and path == "/registration/zmq":
                if not self.registration:
                    return 200, b"null"
                return 200, _json({"addresses": ["tcp://127.0.0.1:7999"], "publicKey": "peer-zmq-server-key"})
            if method == "GET" and path == "/env":
                return self._environment(query)
            if method == "POST" and path == "/env/proxy":
                return self._set_proxy(body)
            if method == "PUT" and path.startswith("/units/"):
                return self._unit(urllib.parse.unquote(path[len("/units/"):]), body)
        return _error(404, "NotFound", "no such resource")

    def _registration(self, method, query, headers, body):
        forward = headers.get("X-Forward-Authorization")
        if method == "GET":
            return 200, _json(self.registration or {"cloud": False, "server": "", "tenantId": "",
                                                    "tenantUUID": ""})
        if method == "DELETE":
            if query.get("force") not in (["true"], ["false"]):
                return _error(400, "BadRequest", "force must be true or false")
            if not self.registration:
                return _error(404, "NotRegistered", "the agent is not registered")
            if forward is not None and not self._forward_ok(forward):
                return _error(401, "DEPENDENCY_ERROR", "the server refused the credentials")
            self.registration = None
            return 200, b"{}"
        if method != "PUT":
            return _error(405, "MethodNotAllowed", "not here")
        try:
            request = json.loads(body)
        except ValueError:
            return _error(400, "BadRequest", "the body is not JSON")
        if request == {}:
            if not self.registration:
                return _error(404, "NotRegistered", "the agent is not registered")
            return 200, _json(self.registration)
        if forward is None or not self._forward_ok(forward):
            return _error(401, "DEPENDENCY_ERROR", "the server refused the credentials")
        kinds = {"clean": bool, "cloud": bool, "clusterId": str, "server": str, "tenantId": str}
        if not isinstance(request, dict) or any(not isinstance(request.get(n), t) for n, t in kinds.items()):
            return _error(400, "BadRequest", "a member is missing or of another type")
        tenant = request["tenantId"] or "default"
        self.registration = {"cloud": request["cloud"], "server": request["server"], "tenantId": tenant,
                             "tenantUUID": str(uuid.uuid5(uuid.NAMESPACE_URL, tenant)),
                             "clusterId": request["clusterId"]}
        return 200, _json(self.registration)

    def _environment(self, query):
        if "unit" in query:
            unit = query["unit"][0]
            base = "C:\\ProgramData\\Zirnel\\units\\" + unit
            return 200, _json({"workingDirectory": base, "libraryDirectory": base + "\\lib",
                               "logDirectory": base + "\\log", "tempDirectory": base + "\\tmp",
                               "configDirectory": base + "\\etc"})
        reply = {"workingDirectory": "C:\\ProgramData\\Zirnel", "libraryDirectory": "C:\\Program Files\\Zirnel",
                 "logDirectory": "C:\\ProgramData\\Zirnel\\log", "tempDirectory": self.temp_directory,
                 "configDirectory": "C:\\ProgramData\\Zirnel\\etc"}
        if self.proxy:
            reply["proxy"] = self.proxy
        return 200, _json(reply)

    def _set_proxy(self, body):
        try:
            proxy = json.loads(body)
        except ValueError:
            return _error(400, "BadRequest", "the body is not JSON")
        if proxy == {}:
            self.proxy = None
            return 200, b"{}"
        if not isinstance(proxy, dict) or set(proxy) != {"http", "https", "noProxy"} or \
                any(not isinstance(v, str) for v in proxy.values()):
            return _error(400, "BadRequest", "http, https and noProxy are needed as texts")
        self.proxy = proxy
        return 200, b"{}"

    def _unit(self, name, body):
        try:
            unit = json.loads(body)
        except ValueError:
            return _error(400, "BadRequest", "the body is not JSON")
        if not isinstance(unit, dict) or not isinstance(unit.get("location"), str):
            return _error(400, "BadRequest", "location is needed")
        self.units[name] = unit["location"]
        return 200, b"{}"


# --- the identity provider's state, as the client tests change it -------------

def make_shared_pair(identity):
    """A new shared key pair whose assertions the provider accepts from now
    on: (private PEM, public PEM), for the test to place where the agent core
    reports its temporary directory."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    shared = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    private_pem = shared.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                       serialization.NoEncryption())
    public_pem = shared.public_key().public_bytes(serialization.Encoding.PEM,
                                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    with identity.lock:
        identity.shared_public = shared.public_key()
    return private_pem.decode(), public_pem.decode()


def revoke_tokens(identity):
    """Every token issued so far stops being accepted; clients stay."""
    with identity.lock:
        identity.issued.clear()


def forget_clients(identity):
    """Registered clients and their tokens are forgotten: a token request
    with the old credentials gets 401 "InvalidClient"."""
    with identity.lock:
        identity.clients.clear()
        identity.issued.clear()


def refuse_exchanges(identity):
    """Every token exchange is answered 400 from now on."""
    with identity.lock:
        identity.exchange_refused = True
