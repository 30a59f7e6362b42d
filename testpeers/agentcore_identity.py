"""The agent core's identity provider for agentcore_peer.py: registers OAuth
clients under /idp/clients, issues RS256 access tokens at /idp/token and
publishes its key at /idp/keys. Off until a test switches it on (the peer
then answers these paths instead of echoing them).

Proofs accepted by POST /idp/clients:
  NTLM                      the simulated user (the peer's NTLM check)
  Basic                     the peer's --user and --password
  Bearer <token>            a token this provider issued, not expired
  Bearer pki.<a>.<b>        a = base64 of "<unit>:<nonce>" (nonce 1..65535),
                            b = base64 of its RSA-SHA256 signature by the key
                            in "shared.prv", checked with "shared.pub"
Reply: {"client_id", "client_secret"}.

POST /idp/token reads its body as a form (percent-decoded):
  grant_type=client_credentials, client_id, client_secret[, scope]
    unknown client: 401 {"code": "InvalidClient", "domain": "IDP"}
  grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer, assertion[, scope]
    an assertion this provider did not issue: 400
A scope is a blank-separated list of "tid:role" (or "tid:rn:rp:role"); the
token's "scope" claim lists one object per entry. Tokens carry kid, exp
(one hour), iat, sub and scope.
"""

import base64
import json
import os
import secrets
import threading
import time
import urllib.parse

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

KEY_ID = "idp-1"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_int(number):
    return b64url(number.to_bytes((number.bit_length() + 7) // 8, "big"))


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Identity:
    def __init__(self):
        self.lock = threading.Lock()
        self.enabled = False
        self.key = None
        self.keys_variant = ""
        self.shared_public = None
        self.clients = {}
        self.issued = set()
        self.assertions = []

    def enable(self, shared_dir, keys_variant):
        with self.lock:
            self.enabled = True
            self.keys_variant = keys_variant
            if self.key is None:
                self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            self.shared_public = None
            if shared_dir:
                shared = rsa.generate_private_key(public_exponent=65537, key_size=2048)
                with open(os.path.join(shared_dir, "shared.prv"), "wb") as out:
                    out.write(shared.private_bytes(serialization.Encoding.PEM,
                                                   serialization.PrivateFormat.TraditionalOpenSSL,
                                                   serialization.NoEncryption()))
                with open(os.path.join(shared_dir, "shared.pub"), "wb") as out:
                    out.write(shared.public_key().public_bytes(serialization.Encoding.PEM,
                                                               serialization.PublicFormat.SubjectPublicKeyInfo))
                self.shared_public = shared.public_key()

    def reset(self):
        with self.lock:
            self.enabled = False
            self.clients.clear()
            self.issued.clear()
            self.assertions.clear()

    # --- tokens -------------------------------------------------------------

    def issue(self, subject, scope_text):
        entries = []
        for item in scope_text.split():
            parts = item.split(":")
            if len(parts) == 4:
                entries.append({"tid": parts[0], "rn": parts[1], "rp": parts[2], "role": parts[3]})
            elif len(parts) == 2:
                entries.append({"tid": parts[0], "role": parts[1]})
        now = int(time.time())
        header = {"alg": "RS256", "typ": "JWT", "kid": KEY_ID}
        # jti: two tokens issued within one second still differ.
        payload = {"sub": subject, "iat": now, "exp": now + 3600, "scope": entries, "jti": secrets.token_hex(8)}
        signed = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(payload).encode())
        signature = self.key.sign(signed.encode(), padding.PKCS1v15(), hashes.SHA256())
        token = signed + "." + b64url(signature)
        with self.lock:
            self.issued.add(token)
        return token

    def token_valid(self, token):
        with self.lock:
            if token not in self.issued:
                return False
        payload = json.loads(b64url_decode(token.split(".")[1]))
        return payload.get("exp", 0) > time.time()

    def keys(self):
        numbers = self.key.public_key().public_numbers()
        key = {"kty": "RSA", "use": "sig", "kid": KEY_ID, "alg": "RS256",
               "n": b64url_int(numbers.n), "e": b64url_int(numbers.e)}
        if self.keys_variant == "noalg":
            del key["alg"]
        if self.keys_variant == "nokid":
            del key["kid"]
        return {"keys": [key]}

    # --- proofs -------------------------------------------------------------

    def check_pki(self, assertion):
        """The unit name of a good assertion, else None."""
        if self.shared_public is None:
            return None
        try:
            payload_text, signature_text = assertion.split(".")
            payload = base64.b64decode(payload_text, validate=True)
            signature = base64.b64decode(signature_text, validate=True)
            unit, nonce = payload.decode().rsplit(":", 1)
            if not (nonce.isdigit() and 1 <= int(nonce) <= 65535):
                return None
            self.shared_public.verify(signature, payload, padding.PKCS1v15(), hashes.SHA256())
        except (ValueError, InvalidSignature, UnicodeDecodeError):
            return None
        with self.lock:
            self.assertions.append(payload.decode())
        return unit

    def register_client(self):
        client = {"client_id": "client-" + secrets.token_hex(6), "client_secret": secrets.token_urlsafe(18)}
        with self.lock:
            self.clients[client["client_id"]] = client["client_secret"]
        return client

    def token_reply(self, form):
        """(status, reply object) for a token request's form."""
        grant = form.get("grant_type", [""])[0]
        scope = form.get("scope", [""])[0]
        if grant == "client_credentials":
            client_id = form.get("client_id", [""])[0]
            secret = form.get("client_secret", [""])[0]
            with self.lock:
                known = self.clients.get(client_id) == secret and client_id != ""
            if not known:
                return 401, {"code": "InvalidClient", "domain": "IDP", "error": "invalid_client"}
            return 200, {"access_token": self.issue(client_id, scope), "token_type": "Bearer",
                         "expires_in": 3600}
        if grant == "urn:ietf:params:oauth:grant-type:jwt-bearer":
            assertion = form.get("assertion", [""])[0]
            if not self.token_valid(assertion) or getattr(self, "exchange_refused", False):
                return 400, {"code": "InvalidGrant", "domain": "IDP", "error": "invalid_grant"}
            return 200, {"access_token": self.issue("exchange", scope), "token_type": "Bearer",
                         "expires_in": 3600}
        return 400, {"code": "UnsupportedGrantType", "domain": "IDP", "error": "unsupported_grant_type"}


def parse_form(body):
    return urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
